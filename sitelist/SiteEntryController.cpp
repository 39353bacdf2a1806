/*
 * Backs the site list's table view with a hash from column title to a list of row strings. The
 * hash is filled from the site file by onOpen during awakeFromNib, and onClose turns it back into
 * a sitefile::Table and saves it. Qt's model calls find a column's list through its header title,
 * so data and setData go through objectValueForTableColumn and setObjectValue, which mask the
 * password for display and fit each stored value. A read that was not whole leaves m_readWhole
 * false and sets a readNotice; the next save then asks for the old file to be kept aside. After
 * set-up, a 100 ms timer hands the window to a single modal show.
 */
#include "sitelist/SiteEntryController.h"

#include "platform/Log.h"
#include "platform/site_file_io.h"
#include "protocol/site_file.h"
#include "session/settings.h"

#include <QDialog>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

namespace {

// Index into sitefile::kTitles and into the model's columns; data and objectValueForTableColumn
// compare titles against this column's title to pick out the password.
constexpr int kPasswordColumn = 4;

// Builds a column's header title from the sitefile title table, passing the size explicitly so the
// text need not end in a NUL.
QString title(int c) { return QString::fromUtf8(sitefile::kTitles[size_t(c)].data(), int(sitefile::kTitles[size_t(c)].size())); }

}  // namespace

SiteEntryController::SiteEntryController(QObject* parent) : QAbstractTableModel(parent) {}

SiteEntryController::~SiteEntryController() {
    // The timer is a child of this object and is deleted with it; stopping it first ends its
    // timeouts before the rest of the teardown.
    if (m_timer) m_timer->stop();
}

void SiteEntryController::awakeFromNib() {
    platform::log("SiteEntryController :: awakeFromNib");
    // The reset covers both building the empty columns and filling them, so attached views ask for
    // rows and columns only once the table is complete.
    beginResetModel();
    m_cols.clear();
    m_data.clear();
    for (int c = 0; c < sitefile::kColumns; ++c) {
        m_cols << title(c);
        // Each column starts as numberOfRowsInTableView() empty strings (100), so onOpen only
        // overwrites cells, and rows 0 to 99 always index within range.
        m_data.insert(m_cols.back(), QStringList(numberOfRowsInTableView(), QString()));
    }
    // onOpen looks columns up by title, so it must come after the loop that creates them.
    onOpen();
    endResetModel();
    // Guarded so that calling awakeFromNib again reuses the one timer instead of connecting a
    // second.
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, [this] { runModalTimerProc(); });
    }
    // start restarts an active timer, so the modal run begins 100 ms after the latest set-up.
    m_timer->start(100);
}

void SiteEntryController::runModalTimerProc() {
    // m_window is a QPointer, so a window that was already deleted reads as null; after the first
    // run it is cleared, so later timeouts do nothing.
    if (!m_window) return;
    platform::log("run Modal");
    // The window owns this controller and ends both when it closes; the modal
    // run has no event loop of its own, so nothing here runs after that end.
    m_timer->stop();
    // Clearing m_window before showing makes this a one-shot even if another timeout arrives.
    QDialog* w = m_window;
    m_window = nullptr;
    // ApplicationModal with show() blocks input to other windows and returns at once, without the
    // nested event loop that exec() would start.
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
}

bool SiteEntryController::timerRunning() const { return m_timer && m_timer->isActive(); }

QString SiteEntryController::getAppPath() {
    // An empty path means there is no data home; onOpen then reads nothing and onClose reports a
    // failed save.
    const std::string path = platform::siteFilePath();
    if (path.empty()) {
        platform::log("Site list: no data home (HOME is not set)");
        return {};
    }
    std::string why;
    // A failed folder creation is only logged: the path is still returned, and the read or save
    // that follows reports its own outcome.
    if (!platform::makeSiteFolder(path, &why)) platform::log("Site list: %s", why.c_str());
    return QString::fromStdString(path);
}

QVariant SiteEntryController::objectValueForTableColumn(const QString& t, int row) const {
    const auto it = m_data.constFind(t);
    // An unknown title or a row outside that column's list gives an invalid QVariant.
    if (it == m_data.constEnd() || row < 0 || row >= it->size()) return {};
    const QString& v = it->at(row);
    // Counts code points, not UTF-16 units: a password of "ab" plus one character outside the
    // Basic Multilingual Plane shows three stars, where size() would give four.
    if (t == title(kPasswordColumn)) return QString(v.toUcs4().size(), QLatin1Char('*'));
    return v;
}

void SiteEntryController::setObjectValue(const QVariant& value, const QString& t, int row) {
    auto it = m_data.find(t);
    // Out-of-range rows and unknown titles are ignored without a report.
    if (it == m_data.end() || row < 0 || row >= it->size()) return;
    (*it)[row] = fitValue(value.toString());
}

// Goes through std::string so that one rule, sitefile::cellValue, serves both the editor's
// validator and the stored cells.
QString SiteEntryController::fitValue(const QString& value) {
    return QString::fromStdString(sitefile::cellValue(value.toStdString()));
}

void SiteEntryController::onOpen() {
    const QString path = getAppPath();
    if (path.isEmpty()) return;
    const std::string file = path.toStdString();
    // The read is capped at sitefile::kMaxFileBytes; r.whole, r.opened and r.why report what came
    // of it.
    platform::SiteFileRead r = platform::readSiteFile(file, sitefile::kMaxFileBytes);
    sitefile::Damage damage;
    // decode records in damage a count and notes for values it could not take; the bytes are moved
    // because they are not used again.
    const sitefile::Table table = sitefile::decode(std::move(r.bytes), settings::siteFileScramble, &damage);
    for (int c = 0; c < sitefile::kColumns; ++c) {
        QStringList& col = m_data[title(c)];
        // Bounded by both kRows and the column's own length, so neither a larger decoded table nor
        // a shorter column can index past the end.
        for (int row = 0; row < sitefile::kRows && row < col.size(); ++row)
            col[row] = QString::fromStdString(table.columns[size_t(c)][size_t(row)]);
    }
    // A file read whole can still hold damaged values; the first note then becomes the reason, so
    // the notice and the keep-aside path below treat the read as not whole.
    if (r.whole && damage.any()) {
        r.whole = false;
        r.why = damage.notes.front();
    }
    // onClose uses m_readWhole to decide whether the old file is kept aside instead of
    // overwritten.
    m_readWhole = r.whole;
    m_readNotice.clear();
    // A whole read sets no notice; any reason it still carries is only logged.
    if (r.whole) {
        if (!r.why.empty()) platform::log("Site list not read: %s", r.why.c_str());
        return;
    }
    platform::log("Site list not read whole: %s: %s", file.c_str(), r.why.c_str());
    // The first note is left out here; when damage alone made the read not whole, that note is
    // already r.why.
    for (size_t i = 1; i < damage.notes.size(); ++i)
        platform::log("Site list not read whole: %s", damage.notes[i].c_str());
    // more counts the damaged values beyond the one named in why: a count of 4 adds ", and 3
    // more".
    const size_t more = damage.count > 1 ? damage.count - 1 : 0;
    // Logs how many values have no note of their own: a count of 7 with 3 notes logs "4 more
    // values".
    if (damage.count > damage.notes.size())
        platform::log("Site list not read whole: %zu more values", damage.count - damage.notes.size());

    QString why = QString::fromStdString(r.why);
    if (more > 0) why += QStringLiteral(", and %1 more").arg(more);
    m_readNotice = QStringLiteral("The saved site list could not be read whole (%1).").arg(why);
    // r.opened tells whether any of the file was read, so the cells shown may be partial data
    // rather than blanks.
    if (r.opened) m_readNotice += QStringLiteral(" The sites that could be read are shown.");
    const std::string aside = platform::siteFileAsidePath(file);
    // When the file cannot be kept aside, the notice already says the list is not saved, so
    // saveFailed later returns true without a second notice.
    m_toldUnsaved = aside.empty();
    if (aside.empty())
        m_readNotice += QStringLiteral(" Its file cannot be kept aside, so this list is not saved when it closes.");
    else
        m_readNotice += QStringLiteral(" When this list closes, the old file is kept as %1.").arg(QString::fromStdString(aside));
}

bool SiteEntryController::onClose() {
    // A cell still being edited counts as typed: moving the current cell
    // commits its editor.
    const QModelIndex at = m_tableView ? m_tableView->currentIndex() : QModelIndex();
    if (at.isValid() && m_tableView->indexWidget(at)) {
        m_tableView->setCurrentIndex(QModelIndex());
        m_tableView->setCurrentIndex(at);
    }
    // Collects the table from m_data by title, bounded by kRows and by the column length, as
    // onOpen does.
    sitefile::Table t;
    for (int c = 0; c < sitefile::kColumns; ++c) {
        // value() returns an empty list for a missing title, so that table column keeps its
        // default cells.
        const QStringList col = m_data.value(title(c));
        for (int row = 0; row < sitefile::kRows && row < col.size(); ++row)
            t.columns[size_t(c)][size_t(row)] = col.at(row).toStdString();
    }
    const QString path = getAppPath();
    // With no data home there is nowhere to save; this case goes through the same once-only notice
    // as a failed write.
    if (path.isEmpty()) return saveFailed("no data home", "HOME is not set", {});
    // What could not be read whole is never written over: it is kept aside.
    const platform::SiteFileSave r =
        platform::saveSiteFile(path.toStdString(), sitefile::encode(t, settings::siteFileScramble), !m_readWhole);
    // Temporary files left by earlier interrupted saves, which this save removed, are only logged.
    for (const std::string& gone : r.removed)
        platform::log("Site list: the temporary file of a save that never ended is removed: %s", gone.c_str());
    if (!r.ok) return saveFailed(r.why, r.reason, r.keptAt);
    if (!r.keptAt.empty()) platform::log("Site list: the file that could not be read is kept as %s", r.keptAt.c_str());
    // After a good save the file on disk holds this table, so a later close saves over it without
    // keeping it aside again.
    m_readWhole = true;
    return true;
}

bool SiteEntryController::saveFailed(const std::string& why, const std::string& reason, const std::string& keptAt) {
    platform::log("Site list not saved: %s", why.c_str());
    // The user has already been told the list is not saved, so the failure is only logged and true
    // lets the window close; the second failing close ends here.
    if (m_toldUnsaved) return true;
    m_toldUnsaved = true;
    // keptAt names the aside copy when the failed save had already kept the old file there.
    const QString old = keptAt.empty()
                            ? QStringLiteral("The saved list is as it was")
                            : QStringLiteral("The saved list is kept as %1").arg(QString::fromStdString(keptAt));
    m_saveNotice = QStringLiteral("The site list could not be saved (%1). %2, and your edits are still shown. "
                                  "Closing the list again tries once more, and closes it even if that fails.")
                       .arg(QString::fromStdString(reason), old);
    // False keeps the window open so the window can show saveNotice.
    return false;
}

QStringList SiteEntryController::getEntryResult() const {
    // -1 means no selection; the loop then yields one empty string per column.
    int row = -1;
    if (m_tableView && m_tableView->selectionModel()) {
        const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
        // selectedRows lists only fully selected rows, and only the first of them is used.
        if (!rows.isEmpty()) row = rows.first().row();
    }
    platform::log("Selected Row : %d", row);
    QStringList out;
    // Values come in m_cols order, which is the file's column order, and unmasked from m_data, so
    // the password is handed on as stored.
    for (const QString& t : m_cols) {
        const QStringList col = m_data.value(t);
        out << (row >= 0 && row < col.size() ? col.at(row) : QString());
    }
    return out;
}

int SiteEntryController::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : numberOfRowsInTableView();
}

int SiteEntryController::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_cols.size());
}

QVariant SiteEntryController::data(const QModelIndex& index, int role) const {
    // Only the display and edit roles are answered; every other role gets an invalid QVariant.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    // The editor starts from the password itself (it types unseen), so that
    // committing it unchanged keeps the password instead of storing stars.
    if (role == Qt::EditRole && index.column() == kPasswordColumn) {
        const auto it = m_data.constFind(title(kPasswordColumn));
        if (it == m_data.constEnd() || index.row() < 0 || index.row() >= it->size()) return {};
        return it->at(index.row());
    }
    // Columns are found by their header title, so headerData and m_data must use the same titles.
    return objectValueForTableColumn(headerData(index.column(), Qt::Horizontal, Qt::DisplayRole).toString(),
                                     index.row());
}

bool SiteEntryController::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // Because data gives the real password for EditRole, an edit committed unchanged stores the
    // password and not the stars.
    setObjectValue(value, headerData(index.column(), Qt::Horizontal, Qt::DisplayRole).toString(), index.row());
    // Emitted even when setObjectValue ignored the value, so the view always fetches the cell
    // again.
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags SiteEntryController::flags(const QModelIndex& index) const {
    // Every cell is editable, on top of the base flags.
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

QVariant SiteEntryController::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Rows are numbered from 1 in the vertical header: section 0 shows 1.
    if (o == Qt::Vertical) return section + 1;
    return section >= 0 && section < m_cols.size() ? QVariant(m_cols.at(section)) : QVariant();
}
