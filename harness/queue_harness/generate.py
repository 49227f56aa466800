"""Generates the comparison's scripts from a seed, through one model of the queue and the commands that change it."""

import random

WORD_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.,;:!?*/=+<>()[]{}~^$#@&|"
WORD_POOL = ["a", "b", "ab", "ba", "B", "zz", "Zebra", "queue", "x1", "-7", "0x1F", "q"]
NUMBER_POOL = [0, 1, 2, 3, 5, 7, 8, 10, 42, 255, 2147483647, -1, -2, -8, -42, -2147483648]
SPACES = [" ", " ", " ", "\n", "\t"]
LONG_SHARE = 0.025      # of the scripts grow the queue long
# Every long script runs with an allocation failing too: that of a push or an
# insert, or the first after an erase (where a queue that allocates in erase
# makes its own), at a queue length past the largest of these that it reaches.
FAILING_LENGTHS = (64, 1000, 3000)
FAILING_PATHS = ("push", "insert", "erase")
LONG_QUEUE = 32         # a difference that needs more elements queued than this is one of a long queue
WIDE_INDEX = 0          # the script of each program that drives its queue past 2^15 and 2^16


def number_text(value, rng):
    """The 32-bit value in one of the notations that "%i" reads."""
    magnitude, sign = abs(value), ("-" if value < 0 else rng.choice(["", "", "+"]))
    style = rng.randrange(6)
    if style == 1 and magnitude != 0:
        return f"{sign}0{magnitude:o}"
    if style == 2:
        return f"{sign}0x{magnitude:x}"
    if style == 3:
        return f"{sign}0X{magnitude:X}"
    if style == 4:
        # The digits wrap modulo 2^32 and give the same 32 bits.
        return str(value % 2**32 + 2**32 * rng.randint(1, 3))
    return f"{sign}{magnitude}"


def draw_number(rng, pool=NUMBER_POOL):
    return rng.choice(pool) if rng.random() < 0.8 else rng.randint(-2**31, 2**31 - 1)


def draw_word(rng):
    roll = rng.random()
    if roll < 0.08:
        # At the limit: 127 and 128 characters are kept whole; of 129 the last is
        # lost as the terminator.
        length = rng.choice([127, 128, 129])
        base = rng.choice(WORD_POOL)
        return (base * (length // len(base) + 1))[:length]
    if roll < 0.75:
        return rng.choice(WORD_POOL)
    return "".join(rng.choice(WORD_CHARACTERS) for _ in range(rng.randint(1, 6)))


class Elements:
    """How one program's elements are drawn, written after a command letter, and
    ordered; the model queue lets an erase pick a value that is queued."""

    def __init__(self, name):
        self.name = name

    def draw(self, rng):
        if self.name == "str":
            return draw_word(rng)
        if self.name == "rec":
            return (rng.choice([1, 1, 2, 3, -1]) if rng.random() < 0.7 else draw_number(rng), draw_word(rng))
        if self.name == "basic":
            return draw_number(rng, [v for v in NUMBER_POOL if v >= 0] * 3 + [-1, -4])
        return draw_number(rng)

    def argument(self, element, rng):
        if self.name == "str":
            return rng.choice(SPACES) + element + rng.choice(SPACES)
        if self.name == "rec":
            return (rng.choice(["", " ", " ", "\n"]) + number_text(element[0], rng) + rng.choice(SPACES)
                    + element[1] + rng.choice(SPACES))
        return rng.choice(["", " ", " ", "  ", "\n"]) + number_text(element, rng) + rng.choice(SPACES)

    def key(self, element):
        """What the program stores and compares: words keep 128 characters."""
        if self.name == "str":
            return element[:128].encode()
        if self.name == "rec":
            return (element[0], element[1][:128].encode())
        return element

    def accepts(self, element):
        return self.name != "basic" or element >= 0


def insert_position(queue, key):
    """In front of the first queued element that is not greater, or at the tail."""
    for position, queued in enumerate(queue):
        if not queued > key:
            return position
    return len(queue)


class Model:
    """The queue as the commands leave it: what each push, insert, get, erase and
    clear does to it, the one model that generation and its measures share."""

    def __init__(self, elements):
        self.elements, self.entries = elements, []  # (key, element), head first

    def apply(self, letter, element):
        if letter in ("a", "i") and element is not None and self.elements.accepts(element):
            key = self.elements.key(element)
            at = len(self.entries) if letter == "a" else insert_position([k for k, _ in self.entries], key)
            self.entries.insert(at, (key, element))
        elif letter == "g" and self.entries:
            self.entries.pop(0)
        elif letter == "r":
            self.entries = [entry for entry in self.entries if entry[0] != self.elements.key(element)]
        elif letter == "c":
            self.entries = []

    def queued(self):
        return [element for _, element in self.entries]


def generate(elements, seed, index):
    """One script as a list of commands (letter, element or None, bytes), the bytes
    holding the letter, its argument and the blank after it."""
    if index == WIDE_INDEX:
        return generate_wide(elements)
    if random.Random(f"{seed}:{elements.name}:{index}:long").random() < LONG_SHARE:
        return generate_long(elements, random.Random(f"{seed}:{elements.name}:{index}"))
    rng = random.Random(f"{seed}:{elements.name}:{index}")
    model = Model(elements)
    commands = []
    last_probe = None
    length = rng.randint(1, 12) if rng.random() < 0.5 else rng.randint(13, 60)
    while len(commands) < length:
        roll = rng.random()
        if roll < 0.48:
            letter = "a" if roll < 0.24 else "i"
            element = elements.draw(rng)
            if rng.random() < 0.3 and model.entries:
                # A duplicate of a queued element, in a notation of its own.
                element = rng.choice(model.queued())
            commands.append((letter, element, letter + elements.argument(element, rng)))
            model.apply(letter, element)
        elif roll < 0.64:
            pick = rng.random()
            if pick < 0.5 and model.entries:
                probe = rng.choice(model.queued())
            elif pick < 0.75 and last_probe is not None:
                probe = last_probe
            else:
                probe = elements.draw(rng)
            last_probe = probe
            commands.append(("r", probe, "r" + elements.argument(probe, rng)))
            model.apply("r", probe)
        elif roll < 0.76:
            # Sometimes a run of pops that goes past the empty queue.
            for _ in range(len(model.entries) + rng.randint(1, 2) if rng.random() < 0.2 else 1):
                commands.append(("g", None, "g" + rng.choice(SPACES)))
                model.apply("g", None)
        elif roll < 0.88:
            commands.append(("p", None, "p" + rng.choice(SPACES)))
        elif roll < 0.95:
            commands.append(("s", None, "s" + rng.choice(SPACES)))
        else:
            commands.append(("c", None, "c" + rng.choice(SPACES)))
            model.apply("c", None)
    ending = rng.random()
    if ending < 0.7:
        commands.append(("p", None, "p\n"))
    elif ending < 0.85:
        commands.append((None, None, "q a 1 "))  # nothing after the q is read
    elif ending < 0.9:
        commands.append((None, None, "x"))
    elif ending < 0.95:
        commands.append((None, None, "#"))
    else:
        commands.append((None, None, "a"))  # an argument cut off by the end of input
    return [(letter, element, text.encode()) for letter, element, text in commands]


def generate_long(elements, rng):
    """A script that grows the queue to hundreds or thousands of elements in runs of
    pushes and inserts of a few repeated values, with prints, erases of repeated
    values, pops and clear on the long queue."""
    # The longest pass 3,000 elements, so that an allocation can fail there.
    target = rng.choice([rng.randint(100, 400)] * 3 + [rng.randint(1000, 1300)] * 2 + [rng.randint(3300, 3800)])
    values = []
    while len(values) < 6:
        element = elements.draw(rng)
        if elements.accepts(element):
            values.append(element)
    commands = []

    def grow(count):
        for _ in range(count):
            letter = "a" if rng.random() < 0.9 else "i"
            element = rng.choice(values)
            commands.append((letter, element, letter + " " + elements.argument(element, rng).strip() + " "))

    for share in (0.5, 0.5):
        grow(int(target * share))
        if rng.random() < 0.5:
            commands.append(("p", None, "p\n"))
        probe = rng.choice(values)
        commands.append(("r", probe, "r " + elements.argument(probe, rng).strip() + " "))
        grow(int(target * share / 6))
        commands.append(("s", None, "s "))
    commands += [("g", None, "g ")] * rng.randint(1, 3)
    commands.append(("p", None, "p\n"))
    if rng.random() < 0.5:
        commands.append(("c", None, "c "))
        grow(rng.randint(1, 3))
    commands.append(("p", None, "p\n"))
    return [(letter, element, text.encode()) for letter, element, text in commands]


def queue_lengths(elements, commands):
    """The length of the queue, by its model, before and after each command."""
    model = Model(elements)
    for letter, element, _ in commands:
        before = len(model.entries)
        model.apply(letter, element)
        yield before, len(model.entries)


def longest_queue(elements, commands):
    """The most elements the script has queued at once, by the model of the queue."""
    return max((after for _, after in queue_lengths(elements, commands)), default=0)


def failure_site(elements, commands, rng):
    """Where a long script's allocation fails: (position, path) of a push or an
    insert that adds an element, or of an erase that removes some and that a
    push or an insert follows, at a length past the largest of FAILING_LENGTHS
    that the path reaches; None when the script has no such command."""
    sites = {path: [] for path in FAILING_PATHS}
    lengths = list(queue_lengths(elements, commands))
    # The allocation that fails after an erase is that of a later push or insert.
    last_growth = max((position for position, (before, after) in enumerate(lengths) if after > before), default=-1)
    for position, ((letter, _, _), (before, after)) in enumerate(zip(commands, lengths)):
        path = {"a": "push", "i": "insert", "r": "erase"}.get(letter)
        if path == "erase":
            site = after < before and position < last_growth
        else:
            site = path is not None and after > before
        if site:
            sites[path].append((position, before))
    paths = [path for path in FAILING_PATHS
             if sites[path] and max(length for _, length in sites[path]) >= FAILING_LENGTHS[0]]
    if not paths:
        return None
    path = rng.choice(paths)
    longest = max(length for _, length in sites[path])
    past = max(length for length in FAILING_LENGTHS if length <= longest)
    return rng.choice([position for position, length in sites[path] if length >= past]), path


def failing_plan(elements, seed, index, commands):
    """The failure_site() of a long script, drawn from the seed."""
    return failure_site(elements, commands, random.Random(f"{seed}:{elements.name}:{index}:failing"))


def generate_wide(elements):
    """The script that drives the queue past 2^15 and 2^16 elements, where a count or
    an index of 16 bits turns: pushes of two values, an erase of a third that walks
    the whole queue, a print, an erase of one of the two, a clear. A record's lines
    are longer: its print comes halfway through the pushes, so that the output stays
    within OUTPUT_LIMIT whether or not the erases take place."""
    values = {"str": ["a", "b", "c"], "rec": [(1, "a"), (2, "b"), (3, "c")]}.get(elements.name, [1, 2, 3])
    pushes = [("a", values[i % 2], b"") for i in range((1 << 16) + 464)]
    absent, show = ("r", values[2], b""), ("p", None, b"")
    if elements.name == "rec":
        commands = pushes[:len(pushes) // 2] + [show] + pushes[len(pushes) // 2:] + [absent]
    else:
        commands = pushes + [absent, show]
    commands += [("r", values[0], b""), ("s", None, b""), ("c", None, b""), ("s", None, b"")]
    return plain(elements, commands)


def plain(elements, commands, numbers=None, words=None):
    """The commands with one blank around each argument and numbers in decimal;
    numbers and words may be replaced through the two maps."""
    result = []
    for letter, element, text in commands:
        if letter is None:
            result.append((letter, element, text))
            continue
        if element is not None:
            if elements.name == "rec":
                element = (numbers.get(element[0], element[0]) if numbers else element[0],
                           words.get(elements.key(element)[1], element[1]) if words else element[1])
                argument = f" {element[0]} {element[1]}"
            elif elements.name == "str":
                element = words.get(elements.key(element), element) if words else element
                argument = " " + element
            else:
                element = numbers.get(element, element) if numbers else element
                argument = f" {element}"
        else:
            argument = ""
        result.append((letter, element, f"{letter}{argument} ".encode()))
    return result


def small_values(elements, commands):
    """Maps of the script's numbers and words to small ones in the same order, so
    that every comparison the queue makes comes out as before."""
    values = [element for letter, element, _ in commands if letter is not None and element is not None]
    numbers = sorted({e[0] if elements.name == "rec" else e for e in values if elements.name != "str"})
    negative = [n for n in numbers if n < 0]
    number_map = {n: i - len(negative) for i, n in enumerate(negative)}
    number_map.update({n: i for i, n in enumerate(n for n in numbers if n >= 0)})
    keys = sorted({elements.key(e)[1] if elements.name == "rec" else elements.key(e) for e in values
                   if elements.name in ("str", "rec")})
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    word_map = {key: letters[i] for i, key in enumerate(keys)} if len(keys) <= len(letters) else {}
    return number_map, word_map
