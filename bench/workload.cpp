// queue-bench-workload: writes the benchmark command scripts, and checks them.
//
//   queue-bench-workload generate WORKLOAD KIND [SCALE]   script on standard output,
//                                                        "commands N" on standard error
//   queue-bench-workload check KIND                      reads a script, prints "commands N"
//
// WORKLOAD is W1 to W5, or W2-no-print (W2 without its print); KIND is int
// (queue-int), basic (queue-basic), word (queue-str) or record (queue-rec).
// Every script comes from a fixed seed and its own pseudo-random generator, so
// the bytes are the same on every machine. The checker parses a script by the
// command grammar, independently of the generator, and fails on any argument
// whose meaning the programs leave open.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class kind { INT, BASIC, WORD, RECORD };

bool parse_kind(std::string_view name, kind *result)
{
    if (name == "int")
        *result = kind::INT;
    else if (name == "basic")
        *result = kind::BASIC;
    else if (name == "word")
        *result = kind::WORD;
    else if (name == "record")
        *result = kind::RECORD;
    else
        return false;
    return true;
}

bool integer_kind(kind k) { return k == kind::INT || k == kind::BASIC; }

// splitmix64: a tiny generator whose sequence is fixed by its definition.
struct random_source {
    uint64_t state;

    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in 0 .. bound - 1 (the bias for small bounds is immaterial here).
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>((next() >> 32) % bound); }

    bool chance(uint32_t per_thousand) { return below(1000) < per_thousand; }
};

// One element as the programs see it: an integer, a word, or both.
struct element {
    int64_t number;
    std::string text;
};

// The programs' comparators: > 0 when the queued element is the greater one.
int compare(kind k, const element &queued, const element &other)
{
    if (k != kind::WORD && queued.number != other.number)
        return queued.number > other.number ? 1 : -1;
    if (k == kind::INT || k == kind::BASIC)
        return 0;
    const int order = std::strcmp(queued.text.c_str(), other.text.c_str());
    return (order > 0) - (order < 0);
}

// The queue as the program under test holds it, for aiming erases and for
// keeping its length near a target. queue-basic refuses negative values.
struct queue_model {
    kind k;
    std::vector<element> items; // head first
    size_t size = 0;            // tracked alone when the contents do not matter
    bool keep_items;

    bool accepts(const element &e) const { return k != kind::BASIC || e.number >= 0; }

    void push(const element &e)
    {
        if (!accepts(e))
            return;
        ++size;
        if (keep_items)
            items.push_back(e);
    }

    void insert(const element &e)
    {
        if (!accepts(e))
            return;
        ++size;
        if (!keep_items)
            return;
        size_t at = 0;
        while (at < items.size() && compare(k, items[at], e) > 0)
            ++at;
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), e);
    }

    void pop()
    {
        if (size == 0)
            return;
        --size;
        if (keep_items)
            items.erase(items.begin());
    }

    void erase(const element &probe)
    {
        size_t kept = 0;
        for (size_t i = 0; i < items.size(); ++i)
            if (compare(k, items[i], probe) != 0)
                items[kept++] = items[i];
        items.resize(kept);
        size = kept;
    }

    void clear()
    {
        items.clear();
        size = 0;
    }
};

// Buffered standard output; the scripts run to tens of megabytes.
struct script_writer {
    std::string buffer;
    uint64_t commands = 0;

    void text(std::string_view t)
    {
        buffer.append(t);
        if (buffer.size() >= (1U << 20))
            flush();
    }

    void byte(char c) { buffer.push_back(c); }

    void flush()
    {
        std::fwrite(buffer.data(), 1, buffer.size(), stdout);
        buffer.clear();
    }
};

// Whitespace between commands, and before an integer argument, in W4.
constexpr std::string_view varied_spaces[] = {" ", "  ", "\t", "\r\n", "\n", "\n\n", " \t ", "\n  \n\t"};

struct generator {
    kind k;
    random_source random;
    script_writer out;
    queue_model model;
    bool varied = false;       // W4: varied whitespace instead of one command a line
    bool last_was_hex = false; // a following hex digit letter would extend the number

    element random_element()
    {
        element e{};
        if (k == kind::RECORD)
            e.number = static_cast<int64_t>(random.below(2001)) - 1000;
        else if (integer_kind(k))
            e.number = random_int32();
        if (k == kind::WORD || k == kind::RECORD)
            e.text = random_word();
        return e;
    }

    // Mostly plain magnitudes; one in eight negative, one in sixteen with a plus.
    int64_t random_int32()
    {
        const uint32_t sign = random.below(16);
        if (sign < 2)
            return -static_cast<int64_t>(random.below(0x80000000U)) - 1; // -1 .. -2^31
        return static_cast<int64_t>(random.below(0x80000000U));          // 0 .. 2^31 - 1
    }

    std::string random_word()
    {
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        const uint32_t length = 1 + random.below(16);
        std::string word(length, ' ');
        for (auto &c : word)
            c = letters[random.below(sizeof letters - 1)];
        return word;
    }

    // A value in decimal, hex (either prefix, mixed-case digits) or octal, with
    // the sign written out for negatives and sometimes for positives.
    void write_integer(int64_t value)
    {
        const bool negative = value < 0;
        uint64_t magnitude = negative ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
        if (negative)
            out.byte('-');
        else if (random.below(16) == 0)
            out.byte('+');
        char digits[32];
        size_t n = 0;
        const uint32_t form = random.below(4);
        last_was_hex = form == 0;
        if (form == 0) {
            static constexpr char lower[] = "0123456789abcdef";
            static constexpr char upper[] = "0123456789ABCDEF";
            do {
                const unsigned d = static_cast<unsigned>(magnitude % 16);
                digits[n++] = random.below(2) ? upper[d] : lower[d];
                magnitude /= 16;
            } while (magnitude != 0);
            out.text(random.below(2) ? "0x" : "0X");
        } else if (form == 1) {
            do {
                digits[n++] = static_cast<char>('0' + magnitude % 8);
                magnitude /= 8;
            } while (magnitude != 0);
            if (digits[n - 1] != '0')
                digits[n++] = '0'; // the leading 0 that selects octal
        } else {
            do {
                digits[n++] = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
        }
        while (n > 0)
            out.byte(digits[--n]);
    }

    // Whitespace in front of the next command: a line end, or in W4 anything
    // from nothing to blank lines. Nothing may follow a hex number, whose digits
    // the letters a and c would continue.
    void separate()
    {
        if (!varied) {
            out.byte('\n');
        } else if (!last_was_hex && random.below(4) == 0) {
            // no separator at all
        } else {
            out.text(varied_spaces[random.below(std::size(varied_spaces))]);
        }
        last_was_hex = false;
    }

    // The single whitespace byte that a word reader takes as separator or terminator.
    char word_space() { return varied ? " \t\n\r"[random.below(4)] : ' '; }

    void write_argument(const element &e)
    {
        if (integer_kind(k)) {
            if (!varied)
                out.byte(' ');
            else if (random.below(4) != 0) // else none at all: "a5"
                out.text(varied_spaces[random.below(std::size(varied_spaces))]);
            write_integer(e.number);
            return;
        }
        if (k == kind::RECORD) {
            out.byte(' ');
            write_integer_decimal(e.number);
        }
        out.byte(word_space());
        out.text(e.text);
        out.byte(word_space()); // the terminator, consumed with the word
    }

    void write_integer_decimal(int64_t value) { out.text(std::to_string(value)); }

    void command(char letter)
    {
        out.byte(letter);
        ++out.commands;
    }

    void push(const element &e)
    {
        command('a');
        write_argument(e);
        model.push(e);
        separate();
    }

    void insert(const element &e)
    {
        command('i');
        write_argument(e);
        model.insert(e);
        separate();
    }

    void erase(const element &e)
    {
        command('r');
        write_argument(e);
        model.erase(e);
        separate();
    }

    void simple(char letter)
    {
        command(letter);
        if (letter == 'g')
            model.pop();
        else if (letter == 'c')
            model.clear();
        separate();
    }

    // Grows the queue a little more often than it shrinks it below the target,
    // and the other way round above it.
    bool grow(size_t target) { return random.chance(model.size < target ? 600 : 400); }
};

void w1_pushes_and_pops(generator &g, uint64_t commands)
{
    while (g.out.commands < commands) {
        if (g.grow(1000))
            g.push(g.random_element());
        else
            g.simple('g');
    }
}

void w2_pushes_then_print(generator &g, uint64_t pushes)
{
    for (uint64_t n = 0; n < pushes; ++n)
        g.push(g.random_element());
    g.simple('p');
    g.simple('s');
}

// W2 without its print: the difference of the two runs is what the print costs.
void w2_pushes_without_print(generator &g, uint64_t pushes)
{
    for (uint64_t n = 0; n < pushes; ++n)
        g.push(g.random_element());
    g.simple('s');
}

void w3_inserts_then_print(generator &g, uint64_t inserts)
{
    for (uint64_t n = 0; n < inserts; ++n)
        g.insert(g.random_element());
    g.simple('p');
}

// Every command letter; erases mostly aimed at a queued element; a quit at the end.
void w4_mixed(generator &g, uint64_t commands)
{
    g.varied = true;
    while (g.out.commands + 1 < commands) {
        const uint32_t u = g.random.below(10000);
        if (u < 2) {
            g.simple('c');
        } else if (u < 7) {
            g.simple('p');
        } else if (u < 300) {
            g.simple('s');
        } else if (u < 900) {
            element probe = g.random_element();
            if (!g.model.items.empty() && g.random.chance(750))
                probe = g.model.items[g.random.below(static_cast<uint32_t>(g.model.items.size()))];
            g.erase(probe);
        } else if (g.grow(120)) {
            if (g.random.chance(600))
                g.push(g.random_element());
            else
                g.insert(g.random_element());
        } else {
            g.simple('g');
        }
    }
    g.simple('q');
}

void w5_words(generator &g, uint64_t commands)
{
    while (g.out.commands < commands) {
        if (!g.grow(1000))
            g.simple('g');
        else if (g.random.chance(650))
            g.push(g.random_element());
        else
            g.insert(g.random_element());
    }
}

int generate(std::string_view workload, kind k, double scale)
{
    struct workload_shape {
        std::string_view name;
        uint64_t full_count;
        void (*run)(generator &, uint64_t);
        uint64_t seed;
        bool applies_to_words; // W1 is the integer programs' alone, W5 the words'
        bool applies_to_integers;
    };
    static constexpr workload_shape shapes[] = {
        {"W1", 10'000'000, w1_pushes_and_pops, 1, false, true},
        {"W2", 200'000, w2_pushes_then_print, 2, true, true},
        {"W2-no-print", 200'000, w2_pushes_without_print, 2, true, true},
        {"W3", 20'000, w3_inserts_then_print, 3, true, true},
        {"W4", 5'000'000, w4_mixed, 4, true, true},
        {"W5", 5'000'000, w5_words, 5, true, false},
    };
    for (const workload_shape &shape : shapes) {
        if (shape.name != workload)
            continue;
        if (integer_kind(k) ? !shape.applies_to_integers : !shape.applies_to_words) {
            std::fprintf(stderr, "%.*s does not apply to this kind\n", static_cast<int>(workload.size()),
                         workload.data());
            return 2;
        }
        const uint64_t count = static_cast<uint64_t>(static_cast<double>(shape.full_count) * scale + 0.5);
        generator g{k,
                    random_source{0x5eed0000ULL + shape.seed * 0x1000 +
                                  static_cast<uint64_t>(static_cast<unsigned>(k))},
                    {},
                    {}};
        g.model.k = k;
        g.model.keep_items = shape.name == "W4";
        shape.run(g, count < 1 ? 1 : count);
        g.out.flush();
        std::fprintf(stderr, "commands %llu\n", static_cast<unsigned long long>(g.out.commands));
        return std::ferror(stdout) ? 1 : 0;
    }
    std::fprintf(stderr, "unknown workload %.*s\n", static_cast<int>(workload.size()), workload.data());
    return 2;
}

// The checker: a parser of the command grammar that rejects what a benchmark
// must not contain. Its failure message names the byte offset.
struct checker {
    kind k;
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    uint64_t commands = 0;

    int peek() const { return pos < bytes.size() ? bytes[pos] : -1; }
    int next() { return pos < bytes.size() ? bytes[pos++] : -1; }

    static bool space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    [[noreturn]] void fail(const char *what) const
    {
        std::fprintf(stderr, "check: %s at byte %zu\n", what, pos);
        std::exit(1);
    }

    static int digit(int c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return 99;
    }

    // A "%i" number that stays inside the signed 32-bit range, with a digit after
    // any hex prefix; the next byte must be able to start a command.
    int64_t integer()
    {
        while (space(peek()))
            ++pos;
        bool negative = false;
        if (peek() == '-' || peek() == '+')
            negative = next() == '-';
        int base = 10;
        if (peek() == '0') {
            ++pos;
            base = 8;
            if (peek() == 'x' || peek() == 'X') {
                ++pos;
                if (digit(peek()) >= 16)
                    fail("0x without a hex digit");
                base = 16;
            }
        } else if (digit(peek()) >= 10) {
            fail("no number");
        }
        int64_t magnitude = 0;
        while (digit(peek()) < base) {
            magnitude = magnitude * base + digit(next());
            if (magnitude > (int64_t{1} << 31))
                fail("number beyond 32 bits");
        }
        const int64_t value = negative ? -magnitude : magnitude;
        if (value > INT32_MAX)
            fail("number beyond 32 bits");
        if (digit(peek()) < 10)
            fail("digit that does not continue the number");
        return value;
    }

    void word()
    {
        if (!space(next()))
            fail("word without its separator");
        size_t length = 0;
        while (peek() >= 0 && peek() < 128 && !space(peek())) {
            ++pos;
            ++length;
        }
        if (length < 1 || length > 16)
            fail("word not of 1 to 16 characters");
        if (!space(next()))
            fail("word without its terminator");
    }

    void run()
    {
        for (;;) {
            int c = next();
            while (space(c))
                c = next();
            if (c < 0)
                return;
            if (std::strchr("acgiprsq", c) == nullptr || c == 0)
                fail("byte that is no command");
            ++commands;
            if (c == 'q')
                return;
            if (c != 'a' && c != 'i' && c != 'r')
                continue;
            if (integer_kind(k)) {
                integer();
            } else {
                if (k == kind::RECORD) {
                    const int64_t number = integer();
                    if (number < -1000 || number > 1000)
                        fail("record number outside -1000 .. 1000");
                }
                word();
            }
        }
    }
};

int check(kind k)
{
    checker c{k, {}};
    unsigned char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        c.bytes.insert(c.bytes.end(), chunk, chunk + got);
    c.run();
    std::printf("commands %llu\n", static_cast<unsigned long long>(c.commands));
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: queue-bench-workload generate W1..W5 int|basic|word|record [SCALE]\n"
                         "       queue-bench-workload check int|basic|word|record < SCRIPT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    kind k{};
    if (argc >= 4 && std::string_view(argv[1]) == "generate" && parse_kind(argv[3], &k)) {
        const double scale = argc >= 5 ? std::strtod(argv[4], nullptr) : 1.0;
        if (!(scale > 0))
            return usage();
        return generate(argv[2], k, scale);
    }
    if (argc == 3 && std::string_view(argv[1]) == "check" && parse_kind(argv[2], &k))
        return check(k);
    return usage();
}
