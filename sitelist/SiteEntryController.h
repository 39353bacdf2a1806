#pragma once
// The site list's table: 100 rows of five columns found by their header
// titles, read from the site file when the window opens and written back when
// it closes; also starts the window's modal run 0.1 s after set-up.
#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <string>

class QTableView;
class QTimer;

class SiteEntryController : public QAbstractTableModel {
public:
    explicit SiteEntryController(QObject* parent = nullptr);
    ~SiteEntryController() override;  // dealloc

    QTableView* m_tableView = nullptr;

    void awakeFromNib();
    void runModalTimerProc();
    // The site file's full path; makes its folder when it is missing.
    static QString getAppPath();

    int numberOfRowsInTableView() const { return 100; }
    // The cell's text ("*" per character in "Password"); none for a title
    // that is not one of the five or a row past the column.
    QVariant objectValueForTableColumn(const QString& title, int row) const;
    // Stores the value as a cell holds it (fitValue).
    void setObjectValue(const QVariant& value, const QString& title, int row);
    // What a cell may hold: TAB, CR and LF as spaces, cut between letters to
    // what a connect field carries.
    static QString fitValue(const QString& value);

    // Reads the site file into the table. A file that was not read whole is
    // kept aside by the next onClose when the table is saved.
    void onOpen();
    // Saves the table. False when the save failed and the user has not been
    // told that this list is not saved: saveNotice() then says why, and the
    // next onClose tries once more and answers true whatever comes of it.
    bool onClose();
    // For the window: why the saved list was not read whole and where its
    // file is kept; empty when it was read whole.
    QString readNotice() const { return m_readNotice; }
    // For the window: why the last onClose could not save.
    QString saveNotice() const { return m_saveNotice; }
    void clear() {}
    // The selected row's five stored values, or five empty strings.
    QStringList getEntryResult() const;

    QDialog* Window() const { return m_window; }
    void setWindow(QDialog* w) { m_window = w; }
    bool timerRunning() const;

    // Qt's model: the table asks these.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

private:
    // Logs a failed save; false, with saveNotice() set, when not told yet.
    bool saveFailed(const std::string& why, const std::string& reason, const std::string& keptAt);

    QHash<QString, QStringList> m_data;  // column title -> 100 values
    QStringList m_cols;                  // the titles in file order
    QPointer<QDialog> m_window;          // the window to run modally, until it runs
    bool m_readWhole = true;
    bool m_toldUnsaved = false;  // a notice said that this list is not saved
    QString m_readNotice;
    QString m_saveNotice;
    QTimer* m_timer = nullptr;
};
