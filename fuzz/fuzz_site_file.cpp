// The site file's text, any bytes: every cell the reader gives is what a cell
// may hold, the table written again reads back as it is, whole, and a text
// read whole is the one that table writes.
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
    const std::string composed = sitefile::compose(t);
    fuzz::check(sitefile::parse(composed, &again) == t && !again.any());
    // A text read whole is one we write, but for line ends after the fifth
    // line: nothing damaged passes as whole.
    if (!damage.any() && !text.empty())
        fuzz::check(text.substr(0, composed.size()) == composed &&
                    text.find_first_not_of("\r\n", composed.size()) == std::string_view::npos);

    const std::string cell = sitefile::cellValue(text);
    fuzz::check(cell.size() <= sitefile::kValueBytes && sitefile::isValidUtf8(cell));
    return 0;
}
