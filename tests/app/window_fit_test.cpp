// Both windows fit a 1280 x 720 screen (logical pixels, also 1920 x 1080 at
// 150 %) with a title bar and a panel: their minimum size leaves room for
// both, and at that size no control is cut, whatever text it shows.
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/SearchWindow.h"
#include "live/Main_Dialog.h"
#include "live/TwoFaceButton.h"
#include "playback/SearchDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

constexpr QSize kRoom(1240, 650);

// The room a text with the control's font needs beside an icon; false when
// the control is narrower or lower than that.
bool holds(const QWidget* c, QString text, int iconWidth) {
    const QFontMetrics fm(c->font());
    return fm.horizontalAdvance(text.remove('&')) + iconWidth <= c->width() && fm.height() <= c->height();
}

void expectNothingCut(QMainWindow& w, Main_Dialog& d) {
    // Texts a control shows later, beside the one of the form.
    const std::map<QWidget*, QStringList> later = {
        {d.m_connectButton, {"Connecting...", "Disconnect"}},
        {d.m_textField_Time, {"Receiving DVR Time...", "2024-12-31 23:59:59", "Connection Failed"}},
    };
    for (QWidget* c : w.centralWidget()->findChildren<QWidget*>()) {
        if (!c->isVisibleTo(&w)) continue;
        const std::string name = c->objectName().toStdString();
        const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
        EXPECT_TRUE(w.rect().contains(r)) << name << " lies outside the window";
        QStringList texts = later.count(c) ? later.at(c) : QStringList();
        int iconWidth = 0;
        if (auto* b = qobject_cast<QAbstractButton*>(c)) {
            texts << b->text();
            if (!b->icon().isNull()) iconWidth = b->iconSize().width() + 4;
            if (auto* two = dynamic_cast<TwoFaceButton*>(b)) texts << two->alternateTitle();
        } else if (auto* l = qobject_cast<QLabel*>(c)) {
            texts << l->text();
        } else if (qobject_cast<QLineEdit*>(c)) {
            EXPECT_GE(c->height(), c->minimumSizeHint().height()) << name;
        }
        for (const QString& t : texts) {
            if (!t.isEmpty()) {
                EXPECT_TRUE(holds(c, t, iconWidth)) << name << " cuts \"" << t.toStdString() << "\"";
            }
        }
    }
}

TEST(WindowFit, BothWindowsFitASmallScreenWithoutCuttingAControl) {
    MainMenu menu;  // its menu bar counts
    auto live = std::make_unique<MainWindow>();
    auto search = std::make_unique<SearchWindow>();
    const std::pair<QMainWindow*, Main_Dialog*> windows[] = {{live.get(), live->dialog()},
                                                             {search.get(), search->m_dlg()}};
    for (const auto& [w, d] : windows) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        w->show();
        w->resize(1, 1);
        QApplication::processEvents();
        EXPECT_LE(w->width(), kRoom.width());
        EXPECT_LE(w->height(), kRoom.height());
        expectNothingCut(*w, *d);
    }
}

}  // namespace
