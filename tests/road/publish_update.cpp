// Publishes a release for the demo: the given installer, padded to at least
// 65536 bytes (the stand-in installer still runs with bytes appended), as
// <folder>\Vemo-<version>-win64-setup.exe, and a manifest for it signed with
// the configured test key as <folder>\updates\windows.manifest.
//   publish_update.exe <installer> <folder> <version>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/signing.h"
#include "support/test_files.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::cerr << "usage: publish_update.exe <installer> <folder> <version>\n";
    return 2;
  }
  try {
    namespace test = vemo::test;
    std::string installer = test::ReadBytes(argv[1]);
    if (installer.size() < 70000) installer += test::PatternBytes(70000 - installer.size(), 17);
    const std::wstring wideVersion = argv[3];
    const std::string version(wideVersion.begin(), wideVersion.end());

    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder / L"updates");
    test::WriteBytes(folder / (L"Vemo-" + wideVersion + L"-win64-setup.exe"), installer);
    test::ManifestFields fields;
    fields.version = version;
    fields.sha256Hex = test::Sha256Hex(installer);
    fields.size = installer.size();
    test::WriteBytes(folder / L"updates" / L"windows.manifest", test::SignedManifest(fields));
    std::cout << "Published " << version << ": installer of " << installer.size() << " bytes, SHA-256 "
              << fields.sha256Hex << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "cannot publish: " << error.what() << "\n";
    return 1;
  }
}
