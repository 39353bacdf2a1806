#pragma once
// One channel's video tile. Images arrive from any thread; the tile keeps the
// latest under its own lock and repaints on the main thread, stretched over
// the whole tile.
#include <QImage>
#include <QWidget>

#include <mutex>

class Main_Dialog;

class VideoCIView : public QWidget {
public:
    explicit VideoCIView(QWidget* parent = nullptr);

    void init(int ch, const QImage& logo);
    void setImage(const QImage& image);
    void setLogo();
    void render();
    QImage image() const;
    int getChannel() const { return m_ch; }
    Main_Dialog* parentDialog() const { return m_parent; }
    void setParentDialog(Main_Dialog* p) { m_parent = p; }

    // The lock of this channel's frame queue (not the drawing lock).
    std::recursive_mutex& frameQueueLock() { return m_queueLock; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    mutable std::mutex _lock;
    QImage _image;
    QImage _logo;
    bool _isFirst = true;
    int m_ch = 0;
    Main_Dialog* m_parent = nullptr;
    std::recursive_mutex m_queueLock;
};
