// An independent model of the generic-queue programs for the fuzz targets: a
// std::deque driven by the commands it parses from the same bytes, giving the
// standard output, standard error and status the program must give. It shares
// no code with the programs; an element kind plugs in its reader and its text.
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
inline bool model_scan_int(model_input &in, int32_t *value)
{
    while (model_space(in.peek()))
        in.take();
    bool negative = false;
    if (in.peek() == '-' || in.peek() == '+')
        negative = in.take() == '-';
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
    if (in.peek() == '0') {
        in.take();
        base = 8;
        if (in.peek() == 'x' || in.peek() == 'X') {
            in.take();
            if (digit(in.peek(), 16) < 0)
                return false;
            base = 16;
        }
    } else if (digit(in.peek(), 10) < 0) {
        return false;
    }
    for (int d; (d = digit(in.peek(), base)) >= 0; in.take())
        magnitude = (magnitude * base + static_cast<unsigned>(d)) % (uint64_t{1} << 32);
    const uint64_t bits = negative ? ((uint64_t{1} << 32) - magnitude) % (uint64_t{1} << 32) : magnitude;
    *value = static_cast<int32_t>(static_cast<uint32_t>(bits));
    return true;
}

// Runs the script on the model. Kind supplies: a type element; read(in, for_probe,
// element&) giving a model_read; text(element) as the result lines show it; and
// compare(queued, other) giving -1, 0 or 1.
template <typename Kind>
model_result run_generic_model(model_input in)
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
        if (in.at_end() && in.end_is_error)
            return fatal(100, "ERROR: Unexpected input");
        return fatal(103, "ERROR: expected int value has not been parsed");
    };
    for (;;) {
        const int c = in.take();
        if (c < 0)
            return in.end_is_error ? fatal(100, "ERROR: Unexpected input") : r;
        if (model_space(c))
            continue;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter)
            return fatal(101, "ERROR: Unexpected non-aplha character");
        switch (c) {
        case 'a':
        case 'i': {
            element e{};
            const model_read got = Kind::read(in, false, e);
            if (got == model_read::parse_failed)
                return read_failed();
            if (got == model_read::nothing)
                break;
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
            const model_read got = Kind::read(in, true, probe);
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
                line("QUEUE POP VALUE 'NULL'");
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
    std::fprintf(stderr, "%s differs from the model\n--- program (%zu bytes)\n%s\n--- model (%zu bytes)\n%s\n",
                 what, program.size(), program.c_str(), model.size(), model.c_str());
    __builtin_trap();
}

#endif
