/*
 * Turns the text of a dialog template into a DialogTemplate, one line at a time.
 * LoadDialogTemplate finds the resource bytes and hands them to ParseDialogTemplate, which cuts
 * off comments, splits the line into words and stores them according to the first word. Lines may
 * come in any order and only the dialog line is required; a repeated caption or font replaces the
 * earlier one, while style flags and controls add up. Parsing stops at the first malformed line,
 * and the output then keeps what was stored before it.
 */
#include "platform/DialogTemplate.h"

#include "platform/Resources.h"

#include <charconv>

namespace platform {
namespace {

// Remembers the quotes, so that the parser can insist on them for texts and refuse them for
// numbers and for the disabled flag.
struct Word {
    std::string text;
    bool quoted = false;
};

// Splits one line into words; a word in double quotes may hold spaces.
bool Words(std::string_view line, std::vector<Word>* words)
{
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line[i] == '"') {
            // There is no escape for a quote inside a quoted word: the next quote ends it.
            const size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos)
                return false;
            words->push_back({std::string(line.substr(i + 1, end - i - 1)), true});
            i = end + 1;
        } else {
            // A quote in the middle of a bare word is an ordinary character, so a"b is one word.
            size_t end = line.find_first_of(" \t", i);
            if (end == std::string_view::npos)
                end = line.size();
            words->push_back({std::string(line.substr(i, end - i)), false});
            i = end;
        }
    }
    return true;
}

// The whole word must be a decimal int: -12 passes, while +12, 12x and values out of range fail. A
// failed call may still have changed *value, as 12x stores 12 before the end check refuses it.
bool Number(const Word& word, int* value)
{
    const char* end = word.text.data() + word.text.size();
    auto [ptr, ec] = std::from_chars(word.text.data(), end, *value);
    return !word.quoted && ec == std::errc() && ptr == end;
}

} // namespace

const DialogControl* DialogTemplate::Find(int controlId) const
{
    // The result points into controls, so it holds only until that vector is changed.
    for (const DialogControl& control : controls) {
        if (control.id == controlId)
            return &control;
    }
    return nullptr;
}

bool ParseDialogTemplate(std::string_view text, DialogTemplate* dialog, std::string* error)
{
    *dialog = DialogTemplate{};
    bool haveDialog = false;
    int lineNumber = 0;
    // Returns false in every case, so that a caller can report and leave in one statement.
    auto fail = [&](const char* what) {
        if (error)
            *error = "dialog template line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    std::vector<Word> w;
    while (!text.empty()) {
        ++lineNumber;
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a newline. Without the npos test, newline + 1 would wrap to 0 and
        // the same line would be read for ever.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Accepts files with CR LF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A '#' outside quotes starts a comment.
        bool inQuotes = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"')
                inQuotes = !inQuotes;
            else if (line[i] == '#' && !inQuotes) {
                line = line.substr(0, i);
                break;
            }
        }
        if (!Words(line, &w))
            return fail("unclosed quote");
        // Blank and comment-only lines are skipped but still counted, so reported line numbers
        // match the text.
        if (w.empty())
            continue;
        const std::string& key = w[0].text;
        if (key == "dialog") {
            // The word count is tested first; the short circuit keeps w[1] to w[5] from being read
            // on a shorter line.
            if (w.size() != 6 || !Number(w[1], &dialog->id) || !Number(w[2], &dialog->x) ||
                !Number(w[3], &dialog->y) || !Number(w[4], &dialog->width) ||
                !Number(w[5], &dialog->height))
                return fail("expected: dialog ID X Y WIDTH HEIGHT");
            haveDialog = true;
        } else if (key == "caption") {
            if (w.size() != 2 || !w[1].quoted)
                return fail("expected: caption \"TEXT\"");
            dialog->caption = w[1].text;
        } else if (key == "style") {
            if (w.size() != 2)
                return fail("expected: style FLAG|FLAG...");
            std::string_view flags = w[1].text;
            // "A|B" gives two entries and "A||B" three, the middle one empty; a bar at the very
            // end adds none. Without a bar, substr takes all that is left.
            while (!flags.empty()) {
                const size_t bar = flags.find('|');
                dialog->style.emplace_back(flags.substr(0, bar));
                flags = bar == std::string_view::npos ? std::string_view() : flags.substr(bar + 1);
            }
        } else if (key == "font") {
            if (w.size() != 3 || !Number(w[1], &dialog->fontPoints) || !w[2].quoted)
                return fail("expected: font POINTS \"FACE\"");
            dialog->fontFace = w[2].text;
        } else if (key == "control") {
            DialogControl c;
            if (w.size() < 8 || w.size() > 9 || !Number(w[1], &c.id) || !w[3].quoted ||
                !Number(w[4], &c.x) || !Number(w[5], &c.y) || !Number(w[6], &c.width) ||
                !Number(w[7], &c.height))
                return fail("expected: control ID KIND \"TEXT\" X Y WIDTH HEIGHT [disabled]");
            if (w.size() == 9) {
                if (w[8].text != "disabled" || w[8].quoted)
                    return fail("unknown control flag");
                c.disabled = true;
            }
            // The kind is stored as written, without a check against a list.
            c.kind = w[2].text;
            c.text = w[3].text;
            // Ids must be unique because Find returns the first match; this holds for every value,
            // negative ones too.
            if (dialog->Find(c.id))
                return fail("duplicate control id");
            dialog->controls.push_back(std::move(c));
        } else {
            return fail("unknown keyword");
        }
    }
    if (!haveDialog) {
        lineNumber = 0;
        return fail("no dialog line");
    }
    return true;
}

bool LoadDialogTemplate(int id, DialogTemplate* dialog, std::string* error)
{
    const std::span<const uint8_t> bytes = FindResource(ResourceType::Dialog, id);
    if (bytes.empty()) {
        if (error)
            *error = "no dialog resource " + std::to_string(id);
        return false;
    }
    // The view carries its length, so the bytes need no terminating zero, and the parser copies
    // the words it keeps into strings of its own.
    return ParseDialogTemplate(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), dialog, error);
}

} // namespace platform
