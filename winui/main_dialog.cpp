/*
 * Runs the program's main window as a modal Windows dialog whose buttons start the create, upload
 * and clean flows of gui::DialogFlows. The static Proc finds the MainDialog through the dialog's
 * user data. A press disables the controls and runs its flow on a worker thread. The flow's calls
 * back into the dialog travel by SendMessage as kCallHere, and its end is posted as kFlowDone,
 * where the thread is joined, the flow's closing step runs and the controls come back.
 */
#include "winui/main_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "gui/control_ids.h"
#include "gui/dialog_flows.h"
#include "winui/resource_ids.h"

namespace ff::winui {

// The Windows resource ids must equal the shared gui ids, because the shared control table and
// flows name controls by the latter; any drift stops the build.
static_assert(IDD_MAIN == gui::kIdMainDialog && IDD_ABOUT == gui::kIdAboutDialog &&
              IDS_ABOUTBOX == gui::kIdAboutString);
static_assert(IDC_BROWSE == gui::kIdBrowse && IDC_IP_ADDRESS == gui::kIdIpAddress &&
              IDC_FILE == gui::kIdFile && IDC_PASSWORD == gui::kIdPassword &&
              IDC_CREATE_WEB_IMAGE == gui::kIdCreateWebImage &&
              IDC_UPLOAD_IMAGE == gui::kIdUploadImage && IDC_CLEAN_IMAGE == gui::kIdCleanImage &&
              IDCANCEL == gui::kIdExit && IDC_FILE_PATH == gui::kIdFilePath &&
              IDC_STATUS == gui::kIdStatus && IDOK == gui::kIdOk);

namespace {

HINSTANCE gResources = nullptr;

// A flow's end, posted by its thread; a call the flow's thread waits for.
constexpr UINT kFlowDone = WM_APP + 1;
// Message numbers from WM_APP up are private to this window and do not collide with system
// messages.
constexpr UINT kCallHere = WM_APP + 2;

// Texts are UTF-8 inside the program; paths are in the process's code page,
// which the program's manifest makes UTF-8 as well.
std::wstring Wide(std::string_view text, UINT codePage = CP_UTF8) {
    // Two passes: the first call, with no buffer, returns the needed count of wide characters, and
    // the second fills the string. A failing first call gives an empty result; the two UTF-8 bytes
    // of "é" give n = 1.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
    if (text.empty()) return {};
    // Same measure-then-fill as Wide, in the other direction; a failing first call leaves an empty
    // string.
    const int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string narrow(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), narrow.data(), n, nullptr,
                            nullptr);
    return narrow;
}

std::string PathBytes(const std::wstring& path) { return Narrow(path, CP_ACP); }

std::wstring ItemText(HWND dialog, int id) {
    const HWND item = GetDlgItem(dialog, id);
    // One extra place for the terminating null that GetWindowTextW writes; resizing to the copied
    // count then drops it.
    std::wstring text(size_t(GetWindowTextLengthW(item)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(item, text.data(), int(text.size()))));
    return text;
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

class MainDialog {
public:
    // The three callbacks are called from the flow's worker thread, and each forwards through
    // CallHere so that its work happens on the dialog's thread.
    explicit MainDialog(const session::DeviceCalls& calls)
        : flows_(
              calls, [this] { AnnounceFound(); },
              [this](const std::string& text) { NameModule(text); },
              [this](const std::string& text) { ShowProgress(text); }) {}

    // Destroying a std::thread that is still joinable ends the program, so any worker is joined
    // here.
    ~MainDialog() {
        if (worker_.joinable()) worker_.join();
    }

    int Run() {
        return int(DialogBoxParamW(gResources, MAKEINTRESOURCEW(IDD_MAIN), nullptr, &Proc,
                                   reinterpret_cast<LPARAM>(this)));
    }

private:
    using FlowWork = std::function<std::function<void()>()>;

    static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        // DialogBoxParamW passes this as lParam of WM_INITDIALOG, and it is kept in DWLP_USER.
        // Messages that arrive before it find no pointer and get default handling through FALSE.
        if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<MainDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
        if (!self) return FALSE;
        if (message == WM_INITDIALOG) self->dialog_ = dialog;
        return self->Handle(message, wParam, lParam);
    }

    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_INITDIALOG:
                Init();
                return TRUE;
            case WM_COMMAND:
                Command(LOWORD(wParam), HIWORD(wParam));
                return TRUE;
            case WM_SYSCOMMAND:
                // The command id is masked with gui::kSystemCommandMask before comparing; while a
                // flow runs, the about request is swallowed rather than passed on.
                if ((int(wParam) & gui::kSystemCommandMask) == gui::kIdmAboutBox) {
                    if (!busy_) DialogBoxW(gResources, MAKEINTRESOURCEW(IDD_ABOUT), dialog_, &AboutProc);
                    return TRUE;
                }
                return FALSE;
            case WM_SETCURSOR:
                // The wait cursor over the whole dialog while a flow runs.
                if (!busy_) return FALSE;
                SetCursor(LoadCursor(nullptr, IDC_WAIT));
                // A dialog procedure returns a message's result through DWLP_MSGRESULT; TRUE there
                // keeps the default handling from resetting the cursor.
                SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, TRUE);
                return TRUE;
            case kCallHere:
                (*reinterpret_cast<std::function<void()>*>(lParam))();
                return TRUE;
            case kFlowDone:
                FlowDone();
                return TRUE;
            default:
                return FALSE;
        }
    }

    void Init() {
        const HICON big = static_cast<HICON>(LoadImageW(gResources, MAKEINTRESOURCEW(IDI_FOLIOFORGE),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                        GetSystemMetrics(SM_CYICON), 0));
        const HICON small = static_cast<HICON>(
            LoadImageW(gResources, MAKEINTRESOURCEW(IDI_FOLIOFORGE), IMAGE_ICON,
                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
        SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        SendMessageW(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        // The about box is offered in the window menu.
        if (HMENU menu = GetSystemMenu(dialog_, FALSE)) {
            wchar_t about[64] = {};
            LoadStringW(gResources, IDS_ABOUTBOX, about, 64);
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, gui::kIdmAboutBox, about);
        }
        SendDlgItemMessageW(dialog_, IDC_PASSWORD, EM_LIMITTEXT, gui::kPasswordMaxLength, 0);
        SendDlgItemMessageW(dialog_, IDC_FILE_PATH, EM_LIMITTEXT, gui::kFilePathMaxLength, 0);
        // A tooltip on the status box shows a text longer than the box, and
        // the module a flow is working on.
        tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   dialog_, nullptr, gResources, nullptr);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // TTF_IDISHWND makes uId the status control's handle, and TTF_SUBCLASS lets the tooltip
        // see that control's mouse messages by itself; the text stays empty until SetTip.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = dialog_;
        tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog_, IDC_STATUS));
        tool.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);
        SetStatus(Wide(gui::kStatusInitial));
    }

    void Command(int id, int code) {
        switch (id) {
            case IDC_FILE_PATH:
                // Kept to at most kFilePathMaxLength characters, the same limit that EM_LIMITTEXT
                // sets for typing and that Browse checks.
                if (code == EN_CHANGE) filePath_ = ItemText(dialog_, IDC_FILE_PATH).substr(0, gui::kFilePathMaxLength);
                return;
            case IDC_IP_ADDRESS:
                // Read only when the user changes a field: empty until then.
                if (code == EN_CHANGE) ipAddress_ = ItemText(dialog_, IDC_IP_ADDRESS);
                return;
            case IDC_BROWSE:
                if (code == BN_CLICKED && !busy_) Browse();
                return;
            case IDC_CREATE_WEB_IMAGE:
                if (code == BN_CLICKED) CreateWebImage();
                return;
            case IDC_UPLOAD_IMAGE:
                if (code == BN_CLICKED) UploadImage();
                return;
            case IDC_CLEAN_IMAGE:
                if (code == BN_CLICKED) CleanImage();
                return;
            case IDCANCEL:
                if (!busy_) EndDialog(dialog_, 0);  // a flow cannot be abandoned halfway
                return;
            default:
                return;
        }
    }

    void Browse() {
        // SHGetPathFromIDListW writes into a buffer it takes to be MAX_PATH characters; the item
        // list is freed whether or not a path was obtained.
        wchar_t chosen[MAX_PATH] = {};
        BROWSEINFOW info{};
        info.hwndOwner = dialog_;
        info.lpszTitle = L"Please select directory...";
        info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
        if (!list) return;
        const bool ok = SHGetPathFromIDListW(list, chosen);
        CoTaskMemFree(list);
        if (!ok) return;
        const std::wstring path = chosen;
        // A path over the limit leaves both the edit and filePath_ unchanged and is only reported.
        if (path.size() > size_t(gui::kFilePathMaxLength)) {
            SetStatus(Wide(gui::kStatusDirectoryTooLong));
            return;
        }
        SetDlgItemTextW(dialog_, IDC_FILE_PATH, path.c_str());
        filePath_ = path;
        SetStatus(Wide(gui::kStatusDirectorySelected));
    }

    // The address and password go out as UTF-8, and the directory and image file names go out in
    // the process's code page through PathBytes.
    gui::FlowFields ReadFields() {
        // The edits are disabled while the flow runs: what is read here is
        // what the flow would read at any later step.
        return {Narrow(ipAddress_), PathBytes(filePath_), PathBytes(ItemText(dialog_, IDC_FILE)),
                Narrow(ItemText(dialog_, IDC_PASSWORD))};
    }

    void CreateWebImage() {
        // The directory is copied at the press. mutable lets the flow change that copy, and the
        // returned closure later writes it back on the dialog's thread.
        StartFlow([this, directory = PathBytes(filePath_)]() mutable -> std::function<void()> {
            const std::wstring status = Wide(flows_.CreateWebImage(directory));
            // The packer may have trimmed the directory; the edit keeps its text.
            return [this, status, directory] {
                filePath_ = Wide(directory, CP_ACP);
                SetStatus(status);
            };
        });
    }

    void UploadImage() {
        StartFlow([this, fields = ReadFields()]() -> std::function<void()> {
            const std::wstring status = Wide(flows_.UploadImage(fields));
            return [this, status] { SetStatus(status); };
        });
    }

    void CleanImage() {
        StartFlow([this, fields = ReadFields()]() -> std::function<void()> {
            // A flow ending without a message returns an empty step, so the box keeps its text and
            // FlowDone can restore what progress replaced.
            const std::optional<std::string> status = flows_.CleanImage(fields);
            if (!status) return [] {};
            return [this, text = Wide(*status)] { SetStatus(text); };
        });
    }

    // The flows block on the network: each runs on a thread of its own while
    // the dialog stays responsive with its controls disabled.
    void StartFlow(FlowWork work) {
        // busy_ is set before the thread starts, so a second press during a flow is ignored here.
        if (busy_) return;
        SetBusy(true);
        worker_ = std::thread([this, work = std::move(work)] {
            // finish_ is written here and read only in FlowDone after join, which orders the two.
            // PostMessageW, unlike SendMessageW, lets the thread end without waiting for the
            // dialog.
            finish_ = work();
            PostMessageW(dialog_, kFlowDone, 0, 0);
        });
    }

    void FlowDone() {
        if (worker_.joinable()) worker_.join();
        std::function<void()> finish = std::move(finish_);
        finish_ = nullptr;
        if (finish) finish();
        // Progress is no result: a flow that ends without a message (a clean
        // that succeeded) leaves the box as it was before the press.
        if (progressShown_ && ItemText(dialog_, IDC_STATUS) == lastProgress_) {
            SetDlgItemTextW(dialog_, IDC_STATUS, statusBeforeProgress_.c_str());
            SetTip(tipBeforeProgress_);
        }
        progressShown_ = false;
        SetBusy(false);
    }

    void SetBusy(bool busy) {
        busy_ = busy;
        // Focus is saved before disabling, since the focused control loses focus when it is
        // disabled; it is restored after the controls are enabled again.
        if (busy) focusBeforeFlow_ = GetFocus();
        for (const gui::ControlTemplate& c : gui::kMainDialogControls)
            if (c.id != gui::kIdStatic && c.id != gui::kIdStatus)
                EnableWindow(GetDlgItem(dialog_, c.id), !busy);
        if (!busy && focusBeforeFlow_) {
            SetFocus(focusBeforeFlow_);
            focusBeforeFlow_ = nullptr;
        }
        POINT p;
        GetCursorPos(&p);
        SetCursorPos(p.x, p.y);  // the cursor shape follows at once
    }

    void SetStatus(const std::wstring& text) {
        SetDlgItemTextW(dialog_, IDC_STATUS, text.c_str());
        SetTip(text);
    }

    void SetTip(const std::wstring& text) {
        // tip_ records the current tip so that ShowProgress can save it and FlowDone restore it;
        // the tool is found by the same window-handle id that TTM_ADDTOOLW used.
        tip_ = text;
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND;
        tool.hwnd = dialog_;
        tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog_, IDC_STATUS));
        tool.lpszText = tip_.data();
        SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    // From the flow's thread: runs on the dialog's thread, which the flow waits for.
    void CallHere(std::function<void()> call) {
        // The pointer to call stays valid because SendMessageW from the worker blocks until the
        // dialog's thread has run the handler.
        SendMessageW(dialog_, kCallHere, 0, reinterpret_cast<LPARAM>(&call));
    }

    void NameModule(const std::string& text) {
        // Only the tooltip: the status text stays what the flow ends with.
        CallHere([this, tip = Wide(text)] { SetTip(tip); });
    }

    void ShowProgress(const std::string& text) {
        CallHere([this, shown = Wide(text)] {
            // The first progress of a flow saves the status and tip it replaces; later ones only
            // update lastProgress_, which FlowDone compares against.
            if (!progressShown_) {
                progressShown_ = true;
                statusBeforeProgress_ = ItemText(dialog_, IDC_STATUS);
                tipBeforeProgress_ = tip_;
            }
            lastProgress_ = shown;
            SetStatus(shown);
        });
    }

    void AnnounceFound() {
        // The box belongs to no window: the search reports modules on its own.
        CallHere([] {
            // MessageBoxW is modal, so the dialog's thread, and through SendMessageW the flow's
            // thread, both wait until the box is dismissed.
            MessageBoxW(nullptr, Wide(gui::kFoundText).c_str(), Wide(gui::kFoundCaption).c_str(), MB_OK);
        });
    }

    HWND dialog_ = nullptr;
    HWND tooltip_ = nullptr;
    HWND focusBeforeFlow_ = nullptr;
    gui::DialogFlows flows_;
    std::thread worker_;
    // Written by the worker just before it posts kFlowDone, then taken and cleared by FlowDone.
    std::function<void()> finish_;
    // Set and tested only on the dialog's thread; it both guards StartFlow and selects the wait
    // cursor.
    bool busy_ = false;
    std::wstring filePath_;   // m_szFilePath
    std::wstring ipAddress_;  // m_strIPAddress
    std::wstring tip_;
    bool progressShown_ = false;
    std::wstring statusBeforeProgress_, tipBeforeProgress_, lastProgress_;
};

}  // namespace

void SetResourceModule(void* module) { gResources = static_cast<HINSTANCE>(module); }

int RunMainDialog(const session::DeviceCalls& calls) {
    // Among others, ICC_WIN95_CLASSES registers the tooltip class that the status tip uses.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES |
                                                       ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder browser needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    MainDialog dialog(calls);
    // DialogBoxParamW returns -1 when the dialog cannot be created, which maps to 2; any dialog
    // that ran gives 0.
    const int status = dialog.Run() < 0 ? 2 : 0;
    // S_FALSE, returned for a thread that is already initialized, also counts as SUCCEEDED and
    // needs its own CoUninitialize.
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}

int ShowConsoleModeMessage() {
    MessageBoxW(nullptr, L"Please running program in console mode.", L"", MB_OK);
    return 0;
}

}  // namespace ff::winui
