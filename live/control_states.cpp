#include "live/control_states.h"

#include "protocol/view_rules.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>

namespace controls {

void showText(QLabel* label, const QString& text) {
    if (!label) return;
    label->setText(text);
    label->setAccessibleDescription(text);
}

void setAnimating(QProgressBar* pi, bool on) {
    if (!pi) return;
    if (on) {
        pi->setRange(0, 0);
    } else {
        pi->setRange(0, 1);
        // The Fusion style ends a busy bar's animation only in a paint that
        // shows progress, and an empty bar would otherwise be repainted 60
        // times a second for the whole session: one such paint, off screen.
        if (!pi->size().isEmpty()) {
            pi->setValue(1);
            QPixmap scratch(pi->size());
            pi->render(&scratch);
        }
        pi->setValue(0);
    }
}

void enable(QWidget* w, bool on) {
    if (w) w->setEnabled(on);
}

int intValue(const QLineEdit* f) {
    if (!f) return 0;
    const QByteArray t = f->text().toUtf8();
    return viewrules::leadingInt({t.constData(), size_t(t.size())});
}

}  // namespace controls
