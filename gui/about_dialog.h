#pragma once
#include <QDialog>

namespace ff::gui {

// The about box: icon, version line, a note and an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace ff::gui
