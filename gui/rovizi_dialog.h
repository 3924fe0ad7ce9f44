#pragma once
// The main dialog: directory, address, image file and password fields, the
// Create Web Image / Upload Image / Clean Image / Exit buttons and one status
// line. Each flow runs on a worker thread while the controls are disabled, so
// the window keeps painting yet answers no input until the flow ends.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

#include "gui/dialog_flows.h"
#include "session/device_calls.h"

class QLineEdit;
class QPlainTextEdit;
class QThread;

namespace ff::gui {

class GuiThreadCaller;
class IpAddressEdit;

class CROVIZIDlg : public QDialog {
    Q_OBJECT

public:
    // Shows the folder picker and returns the chosen directory, or empty text
    // when the user cancelled.
    using DirectoryPicker = std::function<QString(QWidget* parent, const QString& title)>;

    explicit CROVIZIDlg(QWidget* parent = nullptr,
                        const session::DeviceCalls& calls = session::LibraryCalls());
    ~CROVIZIDlg() override;

    void setDirectoryPicker(DirectoryPicker picker) { picker_ = std::move(picker); }

    // The control with this resource id, or null.
    QWidget* control(int id) const;
    QString statusText() const;
    const QString& filePath() const { return m_szFilePath; }
    const QString& ipAddressText() const { return m_strIPAddress; }
    bool isBusy() const { return worker_ != nullptr; }

    // A window-menu command: ids that equal the about entry with their low
    // four bits cleared open the about box.
    void OnSysCommand(int id);

public slots:
    void reject() override;

signals:
    // A button's flow has ended and its status text is shown.
    void flowFinished();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs on the worker thread; returns what to do on the GUI thread after.
    using FlowWork = std::function<std::function<void()>()>;

    void BuildControls();
    void OnBrowse();
    void OnCreateWebImage();
    void OnUploadImage();
    void OnCleanImage();
    FlowFields ReadFields();
    void SetStatus(const QString& text);
    void StartFlow(FlowWork work);
    void OnFlowThreadFinished();
    void SetBusy(bool busy);
    void AnnounceFound();                        // worker thread
    void NameModule(const std::string& text);    // worker thread
    void ShowProgress(const std::string& text);  // worker thread

    QString m_szFilePath;
    QString m_strIPAddress;
    QString m_strFile;
    QString m_strPassword;

    QLineEdit* filePathEdit_ = nullptr;
    IpAddressEdit* ipAddressEdit_ = nullptr;
    QLineEdit* fileEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QPlainTextEdit* statusEdit_ = nullptr;

    DirectoryPicker picker_;
    std::unique_ptr<GuiThreadCaller> guiCaller_;
    DialogFlows flows_;
    QThread* worker_ = nullptr;
    std::function<void()> finishFlow_;  // written by the worker, run after it ends
    QPointer<QWidget> focusBeforeFlow_;
    // What the status box showed before a transfer's progress replaced it.
    bool progressShown_ = false;
    QString statusBeforeProgress_;
    QString tipBeforeProgress_;
    QString lastProgress_;
};

}  // namespace ff::gui
