/*
 * Exchanges the shown title and icon with the stored alternates, so a second swap restores them.
 */
#include "live/TwoFaceButton.h"

TwoFaceButton::TwoFaceButton(QWidget* parent) : QPushButton(parent) {}

void TwoFaceButton::swapFaces() {
    // Copied before the setters overwrite them, since they become the new alternates.
    const QString title = text();
    const QIcon icon = this->icon();
    setText(m_altTitle);
    setIcon(m_altIcon);
    m_altTitle = title;
    m_altIcon = icon;
}
