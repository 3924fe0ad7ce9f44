#pragma once
// Resource numbers of the main dialog and the about box. Each control carries
// its id as its object name too, so code and tests can find it by number.
#include <array>
#include <string_view>

namespace ff::gui {

// Main dialog window and about box resources.
inline constexpr int kIdMainDialog = 102;
inline constexpr int kIdAboutDialog = 100;
inline constexpr int kIdAboutString = 101;

// Control ids of the main dialog.
inline constexpr int kIdBrowse = 3;
inline constexpr int kIdIpAddress = 1002;
inline constexpr int kIdFile = 1005;
inline constexpr int kIdPassword = 1006;
inline constexpr int kIdCreateWebImage = 1003;
inline constexpr int kIdUploadImage = 4;
inline constexpr int kIdCleanImage = 5;
inline constexpr int kIdExit = 2;  // the dialog's cancel command
inline constexpr int kIdFilePath = 1000;
inline constexpr int kIdStatus = 1004;
inline constexpr int kIdStatic = -1;  // labels and the group box carry no id

// About box: the OK button is the dialog's OK command.
inline constexpr int kIdOk = 1;

// The window-menu command that opens the about box. Commands are compared
// with their low four bits cleared, which the window menu reserves.
inline constexpr int kIdmAboutBox = 0x0010;
inline constexpr int kSystemCommandMask = ~0xF;

enum class ControlKind { PushButton, IpAddress, Edit, StatusBox, Label, GroupBox, Icon };

// One control as laid out in dialog units of the dialog's font.
struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string_view objectName;
    std::string_view text;
    int x, y, width, height;
};

// Dialog size in dialog units (client area).
inline constexpr int kMainDialogWidth = 325;
inline constexpr int kMainDialogHeight = 98;
inline constexpr std::string_view kMainDialogTitle = "TLX GUI Ver 1.0";

// Creation order, which is also the tab order.
inline constexpr std::array kMainDialogControls = {
    ControlTemplate{kIdBrowse, ControlKind::PushButton, "3", "...", 216, 23, 16, 14},
    ControlTemplate{kIdIpAddress, ControlKind::IpAddress, "1002", "", 51, 40, 161, 13},
    ControlTemplate{kIdFile, ControlKind::Edit, "1005", "", 51, 57, 62, 13},
    ControlTemplate{kIdPassword, ControlKind::Edit, "1006", "", 51, 72, 62, 13},
    ControlTemplate{kIdCreateWebImage, ControlKind::PushButton, "1003", "Create Web Image", 235, 23,
                    70, 14},
    ControlTemplate{kIdUploadImage, ControlKind::PushButton, "4", "Upload Image", 235, 39, 70, 14},
    ControlTemplate{kIdCleanImage, ControlKind::PushButton, "5", "Clean Image", 235, 56, 70, 14},
    ControlTemplate{kIdExit, ControlKind::PushButton, "2", "Exit", 235, 72, 70, 14},
    ControlTemplate{kIdFilePath, ControlKind::Edit, "1000", "", 51, 23, 161, 13},
    ControlTemplate{kIdStatus, ControlKind::StatusBox, "1004", "", 120, 58, 111, 27},
    ControlTemplate{kIdStatic, ControlKind::Label, "labelFilePath", "File path", 16, 26, 30, 8},
    ControlTemplate{kIdStatic, ControlKind::Label, "labelIpAddress", "IP Address", 13, 43, 33, 8},
    ControlTemplate{kIdStatic, ControlKind::Label, "labelFile", "File", 13, 59, 34, 8},
    ControlTemplate{kIdStatic, ControlKind::Label, "labelPassword", "Password", 19, 74, 28, 8},
    ControlTemplate{kIdStatic, ControlKind::GroupBox, "groupBox", "Ruv Ovova Radodu", 7, 7, 304,
                    84},
};

// About box.
inline constexpr int kAboutDialogWidth = 235;
inline constexpr int kAboutDialogHeight = 55;
inline constexpr std::string_view kAboutDialogTitle = "關於 ROVIZI";
inline constexpr std::string_view kAboutMenuText = "關於 ROVIZI(&A)...";

inline constexpr std::array kAboutDialogControls = {
    ControlTemplate{kIdStatic, ControlKind::Icon, "aboutIcon", "", 11, 17, 20, 20},
    ControlTemplate{kIdStatic, ControlKind::Label, "aboutVersion", "ROVIZI Version 1.0", 40, 10,
                    119, 8},
    ControlTemplate{kIdStatic, ControlKind::Label, "aboutNote", "Folioforge web image tool", 40, 25,
                    119, 8},
    ControlTemplate{kIdOk, ControlKind::PushButton, "1", "確定", 178, 7, 50, 14},
};

// Limits of the dialog's fields.
inline constexpr int kPasswordMaxLength = 10;
inline constexpr int kFilePathMaxLength = 255;  // the directory is held in 256 bytes
inline constexpr int kImagePathMaxLength = 79;  // the composed image path is held in 80 bytes

}  // namespace ff::gui
