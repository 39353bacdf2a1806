#pragma once
// A pan-tilt-zoom button: while it is held the recorder moves the selected
// channel's camera by the button's command (its "tag" property); its release
// sends the stop command. Both go through the view's request sender, so the
// stop follows its press in order, as long after it as the button was held,
// and the window never waits for a socket. It runs no tracking of its own
// and sends no clicked().
#include <QPushButton>

#include <memory>

class Main_Dialog;
namespace live {
struct PtzPress;
}

class PTZButton : public QPushButton {
public:
    explicit PTZButton(QWidget* parent = nullptr);

    Main_Dialog* parentDialog() const { return m_parent; }
    void setParentDialog(Main_Dialog* p) { m_parent = p; }

    int tag() const;
    void setTag(int tag);

    // Shows the left-pointing arrow turned about its centre by this many
    // degrees, counter-clockwise positive.
    void setArrowRotation(double degreesCounterClockwise);
    double arrowRotation() const { return m_rotation; }

    bool isHeld() const { return m_held; }
    // The release without the mouse's (the session ends while it is held).
    void release();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    Main_Dialog* m_parent = nullptr;
    double m_rotation = 0;
    bool m_held = false;
    std::shared_ptr<live::PtzPress> m_press;  // the press of this hold, for its stop
};
