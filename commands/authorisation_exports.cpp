// Exports: the challenge of the privileged commands.
#include <algorithm>

#include "commands/authorisation.h"
#include "commands/command_io.h"

using namespace tarn::cmd;
using tarn::wire::ByteReader;

TARN_API uint32_t TARNUSB_GetRandom(TarnDevice* device, uint8_t* challenge) {
  if (challenge == nullptr) return TARNUSB_E_ARGUMENT;
  return Guarded([&] {
    return Read<kChallengeSize>(device, kGetRandom, [&](ByteReader& r) {
      AuthBytes fresh;
      auto bytes = r.Bytes(kChallengeSize);
      std::copy(bytes.begin(), bytes.end(), fresh.begin());
      std::copy(fresh.begin(), fresh.end(), challenge);
      SaveStoredChallenge(fresh);
    });
  });
}
