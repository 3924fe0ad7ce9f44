#include "app/dialog_module.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/module.h"

namespace ff::app {

namespace {

constexpr char kModuleFile[] = FF_DIALOG_MODULE_FILE;
// The module's C entry points (gui/dialog_entry.h).
using DialogEntry = int (*)(int* argc, char** argv);
constexpr char kRunMainDialog[] = "ff_dialog_run_main";
constexpr char kConsoleModeMessage[] = "ff_dialog_console_mode_message";
// As for a dialog that has no display to show on.
constexpr int kExitNoDialog = 2;

// Beside the program first (the build tree, a copied bundle), then where
// installing puts it.
std::vector<std::string> ModuleCandidates() {
    std::vector<std::string> paths;
    const std::string own = module::ExecutableDirectory();
    if (!own.empty()) paths.push_back(own + files::kPathSeparator + kModuleFile);
    // Where there is no install directory, beside the program is the only place.
    if (*FF_DIALOG_INSTALL_DIR) paths.push_back(std::string(FF_DIALOG_INSTALL_DIR) + "/" + kModuleFile);
    return paths;
}

int CallDialog(const char* entryName, int& argc, char** argv) {
    const std::vector<std::string> candidates = ModuleCandidates();
    // The first file that exists is the one loaded: a module beside the
    // program that fails to load is reported, never hidden by falling back
    // to an older installed copy.
    for (const std::string& path : candidates) {
        if (files::TypeOf(path) == files::EntryType::Missing) continue;
        module::LoadedModule dialog = module::LoadedModule::Open(path);
        if (!dialog.ok()) {
            std::fprintf(stderr, "Cannot load the dialog module %s: %s\n", path.c_str(),
                         dialog.error().c_str());
            return kExitNoDialog;
        }
        const auto entry = dialog.Function<DialogEntry>(entryName);
        if (!entry) {
            std::fprintf(stderr, "The dialog module %s has no entry %s: %s\n", path.c_str(),
                         entryName, dialog.error().c_str());
            return kExitNoDialog;
        }
        return entry(&argc, argv);
    }
    std::string looked;
    for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
    std::fprintf(stderr,
                 "Cannot show the dialog: the dialog module is not installed (looked for %s)\n",
                 looked.c_str());
    return kExitNoDialog;
}

}  // namespace

int RunMainDialog(int& argc, char** argv) { return CallDialog(kRunMainDialog, argc, argv); }

int ShowConsoleModeMessage(int& argc, char** argv) {
    return CallDialog(kConsoleModeMessage, argc, argv);
}

}  // namespace ff::app
