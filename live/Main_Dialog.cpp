// Creation, destruction and the form of the view object.
// The outlets are set here from the form of Window.ui.
#include "live/Main_Dialog.h"

#include "live/PTZButton.h"
#include "live/TwoFaceButton.h"
#include "live/VideoCIView.h"
#include "live/control_states.h"
#include "protocol/layout_geometry.h"
#include "session/settings.h"
#include "ui_Window.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>

namespace {

// The tiles follow the box when the window grows: the shown page is laid out
// again for the new size (nothing is shown, hidden or asked of the recorder).
class BoxRelayout : public QObject {
public:
    explicit BoxRelayout(Main_Dialog* dlg) : QObject(dlg), m_dlg(dlg) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Resize && watched == m_dlg->m_viewBox) {
            const QSize s = m_dlg->m_viewBox->size();
            const layout::State st{m_dlg->m_splitMode, m_dlg->m_prevSplitMode, m_dlg->m_groupCount};
            for (const auto& pl : layout::pagePlacements(st, float(s.width()), float(s.height()))) {
                if (VideoCIView* v = m_dlg->getView(pl.ch)) {
                    const layout::Rect r = layout::toTopLeft(pl.frame, float(s.height()));
                    v->setGeometry(r.x, r.y, r.w, r.h);
                }
            }
        }
        return false;
    }

private:
    Main_Dialog* m_dlg;
};

}  // namespace

Main_Dialog::Main_Dialog(QWidget* parent) : QWidget(parent) {
    for (auto& s : m_socks) s.store(-1);
    buildForm();
    awakeFromNib();
}

Main_Dialog::Main_Dialog(QWidget* parent, FormBySubclass) : QWidget(parent) {
    for (auto& s : m_socks) s.store(-1);
}

void Main_Dialog::followViewBox() {
    if (m_viewBox) m_viewBox->installEventFilter(new BoxRelayout(this));
}

Main_Dialog::~Main_Dialog() {
    reset();
    // What the last session's queues still hold is otherwise released only by
    // the next session's start.
    resetSessionState();
}

void Main_Dialog::buildForm() {
    Ui::Window ui;
    ui.setupUi(this);

    takeSharedOutlets(ui);
    m_searchButton = ui.m_searchButton;
    m_ptzLeft = ui.m_ptzLeft;
    m_ptzUp = ui.m_ptzUp;
    m_ptzRight = ui.m_ptzRight;
    m_ptzDown = ui.m_ptzDown;
    m_ptzLeftUp = ui.m_ptzLeftUp;
    m_ptzLeftDown = ui.m_ptzLeftDown;
    m_ptzRightUp = ui.m_ptzRightUp;
    m_ptzRightDown = ui.m_ptzRightDown;
    m_ptzFocusIn = ui.m_ptzFocusIn;
    m_ptzFocusOut = ui.m_ptzFocusOut;
    m_ptzZoomIn = ui.m_ptzZoomIn;
    m_ptzZoomOut = ui.m_ptzZoomOut;

    // The PTZ command codes are the buttons' tags.
    const std::pair<PTZButton*, int> codes[] = {
        {m_ptzLeft, settings::ptz::left},           {m_ptzUp, settings::ptz::up},
        {m_ptzRight, settings::ptz::right},         {m_ptzDown, settings::ptz::down},
        {m_ptzLeftUp, settings::ptz::leftUp},       {m_ptzLeftDown, settings::ptz::leftDown},
        {m_ptzRightUp, settings::ptz::rightUp},     {m_ptzRightDown, settings::ptz::rightDown},
        {m_ptzFocusIn, settings::ptz::focusIn},     {m_ptzFocusOut, settings::ptz::focusOut},
        {m_ptzZoomIn, settings::ptz::zoomIn},       {m_ptzZoomOut, settings::ptz::zoomOut},
    };
    for (const auto& [button, code] : codes) button->setTag(code);

    setUpSharedControls();
    connect(m_searchButton, &QPushButton::clicked, this, [this] { searchButtonPressed(m_searchButton); });

    followViewBox();
}

void Main_Dialog::setUpSharedControls() {
    // First contents of the connect fields.
    m_textField_IPDNS->setText(QString::fromStdString(settings::defaultHost));
    m_textField_Port->setText(QString::fromStdString(settings::defaultPort));
    m_textField_ID->setText(QString::fromStdString(settings::defaultId));
    m_textField_Pwd->setText(QString::fromStdString(settings::defaultPassword));

    // The entry button's two faces: site list, and the alternate "Remote Setup".
    m_entryAndSetupButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    m_entryAndSetupButton->setAlternateIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

    // Progress indicator: still until a connection is being set up.
    controls::setAnimating(m_connPI, false);

    connect(m_connectButton, &QPushButton::clicked, this, [this] { connectButtonPressed(m_connectButton); });
    // Enter in a connect field presses Connect (a disabled button takes no click).
    for (QLineEdit* f : {m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd})
        connect(f, &QLineEdit::returnPressed, m_connectButton, &QPushButton::click);
    connect(m_entryAndSetupButton, &QPushButton::clicked, this,
            [this] { entryButtonPressed(m_entryAndSetupButton); });
    connect(m_split_1, &QPushButton::clicked, this, [this] { split1ButtonPressed(m_split_1); });
    connect(m_split_4, &QPushButton::clicked, this, [this] { split4ButtonPressed(m_split_4); });
    connect(m_split_9, &QPushButton::clicked, this, [this] { split9ButtonPressed(m_split_9); });
    connect(m_split_10, &QPushButton::clicked, this, [this] { split10ButtonPressed(m_split_10); });
    connect(m_split_16, &QPushButton::clicked, this, [this] { split16ButtonPressed(m_split_16); });
}

void Main_Dialog::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    QPainter p(this);
    // The video area's backdrop, under the tiles and the selection frame.
    if (m_viewBox) p.fillRect(m_viewBox->geometry(), QColor(24, 26, 30));
    drawSelStroke(p);
}

std::recursive_mutex& Main_Dialog::frameQueueLock(int ch) const {
    // After reset there are no tiles; no thread runs then, but stay defined.
    static std::recursive_mutex orphan;
    VideoCIView* v = getView(ch);
    return v ? v->frameQueueLock() : orphan;
}
