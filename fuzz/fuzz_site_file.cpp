// The site file's text, any bytes: every cell the reader gives is what a cell
// may hold, and the table written again reads back as it is, whole.
#include "fuzz_input.h"
#include "protocol/site_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    sitefile::Damage damage;
    const sitefile::Table t = sitefile::parse(text, &damage);
    fuzz::check(damage.notes.size() <= sitefile::Damage::kMaxNotes && damage.notes.size() <= damage.count);
    for (const auto& column : t.columns)
        for (const std::string& v : column) {
            fuzz::check(v.size() <= sitefile::kValueBytes && sitefile::isValidUtf8(v));
            fuzz::check(v.find_first_of("\t\r\n") == std::string::npos);
            fuzz::check(sitefile::cellValue(v) == v);
        }
    sitefile::Damage again;
    fuzz::check(sitefile::parse(sitefile::compose(t), &again) == t && !again.any());

    const std::string cell = sitefile::cellValue(text);
    fuzz::check(cell.size() <= sitefile::kValueBytes && sitefile::isValidUtf8(cell));
    return 0;
}
