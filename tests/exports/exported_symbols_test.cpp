// The shared library exports exactly the functions its public headers
// declare with TARN_API: nothing internal leaks, nothing declared is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> DeclaredExports() {
  std::set<std::string> names;
  const std::regex decl(R"(TARN_API[^;{()]*?\b((?:TARNUSB|TARN)_\w+)\s*\()");
  for (const auto& entry : std::filesystem::directory_iterator(TARN_PUBLIC_HEADER_DIR)) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), decl); it != std::sregex_iterator(); ++it)
      names.insert((*it)[1].str());
  }
  return names;
}

std::set<std::string> ExportedSymbols() {
  std::set<std::string> names;
  const std::string command = std::string("nm -D --defined-only '") + TARN_SHARED_LIBRARY + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.insert(name);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return names;
}

TEST(ExportedSymbols, AreExactlyTheDeclaredFunctions) {
  const std::set<std::string> declared = DeclaredExports();
  const std::set<std::string> exported = ExportedSymbols();
  ASSERT_FALSE(declared.empty());
  ASSERT_FALSE(exported.empty());
  for (const auto& name : exported) EXPECT_TRUE(declared.count(name)) << "exported but not declared: " << name;
  for (const auto& name : declared) EXPECT_TRUE(exported.count(name)) << "declared but not exported: " << name;
}

TEST(ExportedSymbols, IncludeTheDeviceLinkFunctions) {
  const std::set<std::string> exported = ExportedSymbols();
  for (const char* name : {"TARNUSB_Initialize", "TARNUSB_Finalize", "TARNUSB_SetLogLevel", "TARNUSB_SetLogMode",
                           "TARNUSB_GetMaxTransferSize", "TARNUSB_OpenDevice", "TARNUSB_CloseDevice"})
    EXPECT_TRUE(exported.count(name)) << name;
}

}  // namespace
