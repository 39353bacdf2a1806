#pragma once
// One channel's video tile. Images arrive from any thread; the tile keeps the
// latest under its own lock and repaints on the main thread, stretched over
// the whole tile (no aspect kept).
#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

class Main_Dialog;
class QMouseEvent;

class VideoCIView : public QWidget {
    Q_OBJECT
public:
    explicit VideoCIView(QWidget* parent = nullptr);

    void init(int ch, const QImage& logo);
    // Any thread: becomes the current image; a repaint is requested unless
    // it is the image the tile already shows.
    void setImage(const QImage& image);
    void setLogo();
    // Any thread: asks the main thread to repaint (at most one request pending).
    void render();
    QImage image() const;
    int getChannel() const { return m_ch; }
    Main_Dialog* parentDialog() const { return m_parent; }
    void setParentDialog(Main_Dialog* p) { m_parent = p; }
    // The tile's width in points, readable from any thread.
    int frameWidth() const { return m_frameWidth.load(std::memory_order_relaxed); }
    // The tile's size in device pixels, readable from any thread: an image of
    // this size is painted 1:1.
    QSize paintSize() const {
        return {m_paintWidth.load(std::memory_order_relaxed), m_paintHeight.load(std::memory_order_relaxed)};
    }

    // The lock of this channel's frame queue (not the drawing lock).
    std::recursive_mutex& frameQueueLock() { return m_queueLock; }

    // Selection and the single-tile toggle (live/tile_mouse.cpp).
    void mouseDown(QMouseEvent* e);

private slots:
    void repaintNow();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    mutable std::mutex _lock;
    QImage _image;
    QImage _logo;
    bool _isFirst = true;
    int m_ch = 0;
    Main_Dialog* m_parent = nullptr;
    std::recursive_mutex m_queueLock;
    std::atomic<bool> m_repaintPending{false};
    std::atomic<int> m_frameWidth{0};
    std::atomic<int> m_paintWidth{0}, m_paintHeight{0};
    void noteSize();
};
