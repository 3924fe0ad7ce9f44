#include "gui/rovizi_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

#include "gui/about_dialog.h"
#include "gui/app_icon.h"
#include "gui/control_ids.h"
#include "gui/dialog_units.h"
#include "gui/gui_thread_call.h"
#include "gui/ip_address_edit.h"
#include "gui/qt_text.h"

namespace ff::gui {

namespace {

QString DefaultPickDirectory(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title, QDir::homePath(),
                                             QFileDialog::ShowDirsOnly);
}

// Paths travel in the file system's encoding; the other fields as UTF-8.
std::string PathBytes(const QString& s) { return QFile::encodeName(s).toStdString(); }

}  // namespace

CROVIZIDlg::CROVIZIDlg(QWidget* parent, const session::DeviceCalls& calls)
    : QDialog(parent),
      picker_(&DefaultPickDirectory),
      guiCaller_(std::make_unique<GuiThreadCaller>(this)),
      flows_(
          calls, [this] { AnnounceFound(); }, [this](const std::string& text) { NameModule(text); },
          [this](const std::string& text) { ShowProgress(text); }) {
    setObjectName(QString::number(kIdMainDialog));
    setWindowTitle(QtText(kMainDialogTitle));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    setFont(DialogFont());
    setFixedSize(DialogSize(BaseUnitsOf(font()), kMainDialogWidth, kMainDialogHeight));
    BuildControls();
    SetStatus(QtText(kStatusInitial));
}

CROVIZIDlg::~CROVIZIDlg() {
    // A flow still running (the dialog torn down from outside) finishes its
    // network work; any message box it still wants is dropped.
    guiCaller_->Close();
    if (worker_) {
        worker_->wait();
        delete worker_;
        QApplication::restoreOverrideCursor();
    }
}

void CROVIZIDlg::BuildControls() {
    const DialogBaseUnits units = BaseUnitsOf(font());
    for (const ControlTemplate& c : kMainDialogControls) {
        QWidget* w = nullptr;
        switch (c.kind) {
            case ControlKind::PushButton:
                w = new QPushButton(QtText(c.text), this);
                break;
            case ControlKind::IpAddress:
                w = ipAddressEdit_ = new IpAddressEdit(this);
                break;
            case ControlKind::Edit:
                w = new QLineEdit(this);
                break;
            case ControlKind::StatusBox: {
                // Its 27 units hold three lines: a message wraps at word
                // breaks into them instead of being cut at the box's edge.
                auto* box = new QPlainTextEdit(this);
                box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                box->setTabChangesFocus(true);
                box->document()->setDocumentMargin(1);
                w = box;
                break;
            }
            case ControlKind::Label: {
                auto* label = new QLabel(QtText(c.text), this);
                label->setAlignment(Qt::AlignRight | Qt::AlignTop);
                w = label;
                break;
            }
            case ControlKind::GroupBox: {
                auto* group = new QGroupBox(QtText(c.text), this);
                // It frames the controls created before it; clicks go through to them.
                group->setAttribute(Qt::WA_TransparentForMouseEvents);
                w = group;
                break;
            }
            case ControlKind::Icon:
                break;
        }
        if (!w) continue;
        w->setObjectName(QtText(c.objectName));
        QRect place = DialogRect(units, c.x, c.y, c.width, c.height);
        // Desktop faces run wider than the one the layout was drawn for; a
        // right-aligned label keeps its right edge and grows to the left
        // rather than cut its word.
        if (c.kind == ControlKind::Label) {
            const int needed = w->fontMetrics().horizontalAdvance(QtText(c.text));
            if (needed > place.width()) place.setLeft(place.right() + 1 - needed);
        }
        w->setGeometry(place);
    }

    filePathEdit_ = qobject_cast<QLineEdit*>(control(kIdFilePath));
    fileEdit_ = qobject_cast<QLineEdit*>(control(kIdFile));
    passwordEdit_ = qobject_cast<QLineEdit*>(control(kIdPassword));
    statusEdit_ = qobject_cast<QPlainTextEdit*>(control(kIdStatus));

    filePathEdit_->setMaxLength(kFilePathMaxLength);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    passwordEdit_->setMaxLength(kPasswordMaxLength);
    fileEdit_->setText(m_strFile);
    passwordEdit_->setText(m_strPassword);

    auto* browse = qobject_cast<QPushButton*>(control(kIdBrowse));
    browse->setDefault(true);
    connect(browse, &QPushButton::clicked, this, &CROVIZIDlg::OnBrowse);
    connect(qobject_cast<QPushButton*>(control(kIdCreateWebImage)), &QPushButton::clicked, this,
            &CROVIZIDlg::OnCreateWebImage);
    connect(qobject_cast<QPushButton*>(control(kIdUploadImage)), &QPushButton::clicked, this,
            &CROVIZIDlg::OnUploadImage);
    connect(qobject_cast<QPushButton*>(control(kIdCleanImage)), &QPushButton::clicked, this,
            &CROVIZIDlg::OnCleanImage);
    connect(qobject_cast<QPushButton*>(control(kIdExit)), &QPushButton::clicked, this,
            &CROVIZIDlg::reject);

    connect(filePathEdit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_szFilePath = text.left(kFilePathMaxLength); });
    // Only the user's edits reach the address text: an untouched control
    // leaves it empty whatever the control shows.
    connect(ipAddressEdit_, &IpAddressEdit::fieldChanged, this,
            [this] { m_strIPAddress = ipAddressEdit_->text(); });
}

QWidget* CROVIZIDlg::control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QString CROVIZIDlg::statusText() const { return statusEdit_->toPlainText(); }

// The box shows a message from its start, wrapped into its lines; one
// longer than those lines is whole in the tooltip.
void CROVIZIDlg::SetStatus(const QString& text) {
    statusEdit_->setPlainText(text);
    statusEdit_->moveCursor(QTextCursor::Start);
    statusEdit_->setToolTip(text);
}

void CROVIZIDlg::OnSysCommand(int id) {
    if ((id & kSystemCommandMask) != kIdmAboutBox) return;
    CAboutDlg about(this);
    about.exec();
}

void CROVIZIDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (isBusy()) return;
    // The window manager owns the window menu; the about entry lives here.
    QMenu menu(this);
    menu.setFont(ChineseFont());
    QAction* about = menu.addAction(QtText(kAboutMenuText));
    about->setData(kIdmAboutBox);
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen) OnSysCommand(chosen->data().toInt());
}

void CROVIZIDlg::reject() {
    if (isBusy()) return;  // a flow cannot be abandoned halfway
    QDialog::reject();
}

void CROVIZIDlg::closeEvent(QCloseEvent* event) {
    if (isBusy()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CROVIZIDlg::OnBrowse() {
    const QString chosen = picker_(this, QStringLiteral("Please select directory..."));
    if (chosen.isEmpty()) return;
    if (chosen.size() > kFilePathMaxLength) {
        SetStatus(QtText(kStatusDirectoryTooLong));
        return;
    }
    m_szFilePath = chosen;
    filePathEdit_->setText(chosen);
    SetStatus(QtText(kStatusDirectorySelected));
}

FlowFields CROVIZIDlg::ReadFields() {
    // The edits are disabled while the flow runs, so what is read here is what
    // the flow would read at any later step.
    m_strFile = fileEdit_->text();
    m_strPassword = passwordEdit_->text();
    return {m_strIPAddress.toStdString(), PathBytes(m_szFilePath), PathBytes(m_strFile),
            m_strPassword.toStdString()};
}

void CROVIZIDlg::OnCreateWebImage() {
    StartFlow([this, directory = PathBytes(m_szFilePath)]() mutable -> std::function<void()> {
        const QString status = QString::fromStdString(flows_.CreateWebImage(directory));
        // The packer may have trimmed the directory; the edit keeps its text.
        return [this, status, directory] {
            m_szFilePath = QFile::decodeName(QByteArray::fromStdString(directory));
            SetStatus(status);
        };
    });
}

void CROVIZIDlg::OnUploadImage() {
    StartFlow([this, fields = ReadFields()]() -> std::function<void()> {
        const QString status = QString::fromStdString(flows_.UploadImage(fields));
        return [this, status] { SetStatus(status); };
    });
}

void CROVIZIDlg::OnCleanImage() {
    StartFlow([this, fields = ReadFields()]() -> std::function<void()> {
        const std::optional<std::string> status = flows_.CleanImage(fields);
        if (!status) return [] {};
        return [this, text = QString::fromStdString(*status)] { SetStatus(text); };
    });
}

void CROVIZIDlg::StartFlow(FlowWork work) {
    if (isBusy()) return;
    SetBusy(true);
    worker_ = QThread::create([this, work = std::move(work)] { finishFlow_ = work(); });
    connect(worker_, &QThread::finished, this, &CROVIZIDlg::OnFlowThreadFinished);
    worker_->start();
}

void CROVIZIDlg::OnFlowThreadFinished() {
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    std::function<void()> finish = std::move(finishFlow_);
    finishFlow_ = nullptr;
    if (finish) finish();
    // Progress is no result: a flow that ends without a message (a clean
    // that succeeded) leaves the box as it was before the press.
    if (progressShown_ && statusText() == lastProgress_) {
        statusEdit_->setPlainText(statusBeforeProgress_);
        statusEdit_->moveCursor(QTextCursor::Start);
        statusEdit_->setToolTip(tipBeforeProgress_);
    }
    progressShown_ = false;
    SetBusy(false);
    emit flowFinished();
}

void CROVIZIDlg::SetBusy(bool busy) {
    if (busy) {
        focusBeforeFlow_ = QApplication::focusWidget();
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    for (const ControlTemplate& c : kMainDialogControls)
        if (c.id != kIdStatic && c.id != kIdStatus) control(c.id)->setEnabled(!busy);
    if (!busy) {
        QApplication::restoreOverrideCursor();
        if (focusBeforeFlow_) focusBeforeFlow_->setFocus(Qt::OtherFocusReason);
        focusBeforeFlow_ = nullptr;
    }
}

void CROVIZIDlg::NameModule(const std::string& text) {
    // Only the tooltip: the status text itself stays what the flow ends with.
    guiCaller_->CallAndWait(
        [this, tip = QString::fromStdString(text)] { statusEdit_->setToolTip(tip); });
}

void CROVIZIDlg::ShowProgress(const std::string& text) {
    guiCaller_->CallAndWait([this, shown = QString::fromStdString(text)] {
        if (!progressShown_) {
            progressShown_ = true;
            statusBeforeProgress_ = statusText();
            tipBeforeProgress_ = statusEdit_->toolTip();
        }
        lastProgress_ = shown;
        SetStatus(shown);
    });
}

void CROVIZIDlg::AnnounceFound() {
    guiCaller_->CallAndWait([] {
        // The box belongs to no window, as the search reports modules on its
        // own; the arrow comes back while it waits for the user.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        QMessageBox box(QMessageBox::NoIcon, QtText(kFoundCaption), QtText(kFoundText),
                        QMessageBox::Ok);
        box.exec();
        QApplication::restoreOverrideCursor();
    });
}

}  // namespace ff::gui
