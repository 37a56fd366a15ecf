// The host's half of the authorisation: the last challenge the scanner gave
// and the key the library proves itself with.
#pragma once

#include "commands/auth_response.h"

namespace tarn::cmd {

// The key in force: TARN_AUTH_KEY (32 hex digits) when it is set and well
// formed, else the built-in default. Read once, on first use.
const AuthKey& LibraryAuthKey();

// The last challenge a successful TARNUSB_GetRandom returned, shared by every
// handle. The link keeps it among its static areas and zeroes it at every
// initialisation; using it does not consume it.
AuthBytes LoadStoredChallenge();
void SaveStoredChallenge(const AuthBytes& challenge);

// The response privileged commands carry.
inline AuthBytes HostAuthResponse(const AuthBytes& challenge) {
  return ComputeAuthResponse(LibraryAuthKey(), challenge);
}

}  // namespace tarn::cmd
