// An independent model of the four programs for the fuzz targets: a std::deque
// driven by the commands it parses from the same bytes, giving the standard
// output, standard error and status the program must give. It shares no code
// with the programs; each program's element kind plugs in its reader and its text.
#ifndef FUZZ_QUEUE_MODEL_H
#define FUZZ_QUEUE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

// The script's bytes as the model reads them; past the end comes either end of
// input or a read error.
struct model_input {
    const uint8_t *next;
    const uint8_t *end;
    bool end_is_error;

    bool at_end() const { return next == end; }
    int peek() const { return at_end() ? -1 : *next; }
    int take() { return at_end() ? -1 : *next++; }
};

inline bool model_space(int c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; }

struct model_result {
    std::string out;
    std::string err;
    int status;
};

enum class model_read { element, nothing, parse_failed };

// The "%i" reading with the settled choices: "0x" without a hex digit is no
// number, and digits beyond 32 bits wrap modulo 2^32 before the sign applies.
// Leaves the byte that stopped the number unread; false when there is no number.
inline bool model_scan_int(model_input &script, int32_t *value)
{
    while (model_space(script.peek()))
        script.take();
    bool negative = false;
    if (script.peek() == '-' || script.peek() == '+')
        negative = script.take() == '-';
    auto digit = [](int c, unsigned base) -> int {
        int d = 99;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        return d < static_cast<int>(base) ? d : -1;
    };
    unsigned base = 10;
    uint64_t magnitude = 0;
    if (script.peek() == '0') {
        script.take();
        base = 8;
        if (script.peek() == 'x' || script.peek() == 'X') {
            script.take();
            if (digit(script.peek(), 16) < 0)
                return false;
            base = 16;
        }
    } else if (digit(script.peek(), 10) < 0) {
        return false;
    }
    for (int d; (d = digit(script.peek(), base)) >= 0; script.take())
        magnitude = (magnitude * base + static_cast<unsigned>(d)) % (uint64_t{1} << 32);
    const uint64_t bits = negative ? ((uint64_t{1} << 32) - magnitude) % (uint64_t{1} << 32) : magnitude;
    *value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}

// A word after the command letter: one whitespace separator that must be there,
// then up to 128 bytes below 128 other than whitespace, ended by whitespace, a
// byte above 127 or the 129th character, which is consumed and lost. False when
// no word stands there or the input ends before the word has ended.
inline bool model_read_word(model_input &script, std::string &word)
{
    const int separator = script.take();
    if (separator < 0 || !model_space(separator))
        return false;
    word.clear();
    for (;;) {
        const int c = script.take();
        if (c < 0)
            return false;
        if (word.size() == 128 || model_space(c) || c > 127)
            break;
        word += static_cast<char>(c);
    }
    return !word.empty();
}

// What a word shows and compares by: its bytes up to the first NUL.
inline std::string model_word_text(const std::string &word) { return word.substr(0, word.find('\0')); }

inline int model_compare_texts(const std::string &a, const std::string &b)
{
    // Unsigned byte order, a proper prefix first.
    const std::string x = model_word_text(a), y = model_word_text(b);
    const size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t i = 0; i < n; ++i) {
        const auto p = static_cast<unsigned char>(x[i]), q = static_cast<unsigned char>(y[i]);
        if (p != q)
            return p < q ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

// The element kinds, one per program. Each supplies: a type element; read(script,
// for_probe, element&) giving a model_read; accepts(element), whether the queue
// takes it when memory is there; text(element) as the result lines show it;
// compare(queued, other) giving -1, 0 or 1; and the line of a pop on an empty queue.
constexpr const char *model_null_pop = "QUEUE POP VALUE 'NULL'";

inline int model_compare_ints(int32_t queued, int32_t other)
{
    return queued < other ? -1 : queued > other ? 1 : 0;
}

struct model_int_kind {
    using element = int32_t;

    // A probe needs no memory, so an integer argument is never dropped.
    static model_read read(model_input &script, bool, element &value)
    {
        return model_scan_int(script, &value) ? model_read::element : model_read::parse_failed;
    }
    static bool accepts(element) { return true; }
    static std::string text(element value) { return std::to_string(value); }
    static int compare(element queued, element other) { return model_compare_ints(queued, other); }
    static constexpr const char *empty_pop = model_null_pop;
};

// queue-basic: the same integer arguments, but only values of 0 and above are stored.
struct model_basic_kind : model_int_kind {
    static bool accepts(element value) { return value >= 0; }
    static constexpr const char *empty_pop = "QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY";
};

struct model_word_kind {
    using element = std::string;

    static model_read read(model_input &script, bool, element &word)
    {
        return model_read_word(script, word) ? model_read::element : model_read::nothing;
    }
    static bool accepts(const element &) { return true; }
    static std::string text(const element &word) { return "'" + model_word_text(word) + "'"; }
    static int compare(const element &queued, const element &other)
    {
        return model_compare_texts(queued, other);
    }
    static constexpr const char *empty_pop = model_null_pop;
};

struct model_record {
    int32_t number;
    std::string word;
};

// A malformed number drops the command quietly, like every other rejection.
struct model_record_kind {
    using element = model_record;

    static model_read read(model_input &script, bool, element &record)
    {
        const bool read = model_scan_int(script, &record.number) && model_read_word(script, record.word);
        return read ? model_read::element : model_read::nothing;
    }
    static bool accepts(const element &) { return true; }
    static std::string text(const element &r)
    {
        return "(" + std::to_string(r.number) + ", '" + model_word_text(r.word) + "')";
    }
    static int compare(const element &queued, const element &other)
    {
        const int by_number = model_compare_ints(queued.number, other.number);
        return by_number != 0 ? by_number : model_compare_texts(queued.word, other.word);
    }
    static constexpr const char *empty_pop = model_null_pop;
};

// Runs the script on the model of one program, given its element kind (above).
template <typename Kind> model_result run_generic_model(model_input script)
{
    using element = typename Kind::element;
    std::deque<element> queue;
    model_result r{{}, {}, 0};
    auto line = [&r](const std::string &text) { r.out += text + "\n"; };
    auto fatal = [&r](int status, const char *text) {
        r.err = std::string(text) + "\n";
        r.status = status;
        return r;
    };
    auto read_failed = [&]() {
        // A read error met while looking for the number is reported as such.
        if (script.at_end() && script.end_is_error)
            return fatal(100, "ERROR: Unexpected input");
        return fatal(103, "ERROR: expected int value has not been parsed");
    };
    for (;;) {
        const int c = script.take();
        if (c < 0)
            return script.end_is_error ? fatal(100, "ERROR: Unexpected input") : r;
        if (model_space(c))
            continue;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter)
            return fatal(101, "ERROR: Unexpected non-aplha character");
        switch (c) {
        case 'a':
        case 'i': {
            element e{};
            const model_read got = Kind::read(script, false, e);
            if (got == model_read::parse_failed)
                return read_failed();
            if (got == model_read::nothing)
                break;
            if (!Kind::accepts(e)) {
                line((c == 'a' ? "QUEUE PUSH " : "QUEUE INSERT ") + Kind::text(e) + " RETURN VALUE 0");
                break;
            }
            if (c == 'a') {
                queue.push_back(e);
            } else {
                size_t at = 0;
                while (at < queue.size() && Kind::compare(queue[at], e) > 0)
                    ++at;
                queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), e);
            }
            line((c == 'a' ? "QUEUE PUSH " : "QUEUE INSERT ") + Kind::text(e) + " RETURN VALUE 1");
            break;
        }
        case 'r': {
            element probe{};
            const model_read got = Kind::read(script, true, probe);
            if (got == model_read::parse_failed)
                return read_failed();
            if (got == model_read::nothing)
                break;
            const size_t before = queue.size();
            for (auto it = queue.begin(); it != queue.end();)
                it = Kind::compare(*it, probe) == 0 ? queue.erase(it) : it + 1;
            line("QUEUE ERASE " + Kind::text(probe) + " RETURN VALUE " + (queue.size() < before ? "1" : "0"));
            break;
        }
        case 'g':
            if (queue.empty()) {
                line(Kind::empty_pop);
            } else {
                line("QUEUE POP VALUE " + Kind::text(queue.front()));
                queue.pop_front();
            }
            break;
        case 'p':
            for (size_t i = 0; i < queue.size(); ++i)
                line("QUEUE PRINT ITEM[" + std::to_string(i) + "] = " + Kind::text(queue[i]));
            break;
        case 's':
            line("QUEUE SIZE: " + std::to_string(queue.size()));
            break;
        case 'c':
            line("QUEUE CLEAR");
            queue.clear();
            break;
        case 'q':
            line("EXIT");
            return r;
        default:
            return fatal(102, "ERROR: unknown command, terminate parsing");
        }
    }
}

// Ends the run with a trap when the program and the model disagree, showing both.
inline void expect_same(const char *what, const std::string &program, const std::string &model)
{
    if (program == model)
        return;
    std::fprintf(stderr,
                 "%s differs from the model\n--- program (%zu bytes)\n%s\n--- model (%zu bytes)\n%s\n", what,
                 program.size(), program.c_str(), model.size(), model.c_str());
    __builtin_trap();
}

#endif
