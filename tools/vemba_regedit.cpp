// Exports and imports the registry store in the "REGEDIT4" text form.
//
//   vemba-regedit export KEY [FILE]   writes KEY (e.g. "HKEY_CURRENT_USER\SOFTWARE\Quenlor") and all below it
//   vemba-regedit import [FILE]       applies a text; nothing is changed when any line is bad
// FILE "-" or none: standard output / input.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/win32/ext.h"
#include "platform/win32/windows.h"

namespace {

// Moves registry text between the store and a file or the standard streams. main() chooses by the
// first word and the argument count; Export() splits the key into root and subkey before it asks
// for the text, and Import() reads its whole input before it hands it on. Both return the exit
// code, 0 for done and 1 for failed, while 2 means a bad command line.
int Usage() {
    std::fprintf(stderr, "usage: vemba-regedit export KEY [FILE]\n       vemba-regedit import [FILE]\n");
    return 2;
}

// Root names match case-sensitively in their long or short form. The outputs are written only on
// success, and an empty rest means the root itself.
bool SplitKey(const std::string& path, HKEY* root, std::string* rest) {
    struct Root {
        const char* name;
        HKEY key;
    };
    const Root roots[] = {{"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {"HKCU", HKEY_CURRENT_USER},
                          {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKLM", HKEY_LOCAL_MACHINE},
                          {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {"HKCR", HKEY_CLASSES_ROOT}};
    for (const auto& r : roots) {
        std::size_t n = std::strlen(r.name);
        // The name must be followed by a backslash or the end: "HKCU\Software" gives the rest
        // "Software", while "HKCUX" matches nothing.
        if (path.compare(0, n, r.name) == 0 && (path.size() == n || path[n] == '\\')) {
            *root = r.key;
            *rest = path.size() > n ? path.substr(n + 1) : std::string();
            return true;
        }
    }
    return false;
}

int Export(const std::string& key, const std::string& file) {
    HKEY root;
    std::string rest;
    if (!SplitKey(key, &root, &rest)) {
        std::fprintf(stderr, "vemba-regedit: unknown root in \"%s\"\n", key.c_str());
        return 1;
    }
    std::string text;
    LSTATUS rc = win32ext::RegExportText(root, rest.c_str(), &text);
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "vemba-regedit: cannot export \"%s\" (error %ld)\n", key.c_str(),
                     static_cast<long>(rc));
        return 1;
    }
    if (file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    // Binary mode writes the text's line ends exactly as the export made them.
    std::ofstream out(file, std::ios::binary);
    out << text;
    // Closing before the test flushes the buffer, so an error that appears only then, such as a
    // full disk, is still reported.
    out.close();
    if (!out) {
        std::fprintf(stderr, "vemba-regedit: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}

int Import(const std::string& file) {
    std::string text;
    if (file == "-") {
        // The empty braces make the end-of-stream iterator, so this reads until input ends.
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vemba-regedit: cannot read %s\n", file.c_str());
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string error;
    LSTATUS rc = win32ext::RegImportText(text, &error);
    if (rc != ERROR_SUCCESS) {
        // The importer's own message is preferred, with the error number as fallback. The
        // temporary string lives until fprintf has returned, so its c_str() stays valid.
        std::fprintf(stderr, "vemba-regedit: nothing imported: %s\n",
                     error.empty() ? ("error " + std::to_string(rc)).c_str() : error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program name: export takes 3 or 4 and import 2 or 3. A left-out FILE becomes
    // "-".
    if (argc >= 3 && std::strcmp(argv[1], "export") == 0 && argc <= 4) {
        return Export(argv[2], argc == 4 ? argv[3] : "-");
    }
    if (argc >= 2 && std::strcmp(argv[1], "import") == 0 && argc <= 3) {
        return Import(argc == 3 ? argv[2] : "-");
    }
    return Usage();
}
