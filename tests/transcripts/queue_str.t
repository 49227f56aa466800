# queue-str: the commands on word elements and the word reader's rules.
$ queue-str

=== push, pop in order of arrival, then the empty pop
< a hello a world g g g
> QUEUE PUSH 'hello' RETURN VALUE 1
> QUEUE PUSH 'world' RETURN VALUE 1
> QUEUE POP VALUE 'hello'
> QUEUE POP VALUE 'world'
> QUEUE POP VALUE 'NULL'

=== commands on an empty queue
< p s c g
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE POP VALUE 'NULL'

=== a word's terminator may be followed at once by the next command
< a hello a world
< s
> QUEUE PUSH 'hello' RETURN VALUE 1
> QUEUE PUSH 'world' RETURN VALUE 1
> QUEUE SIZE: 2

=== a letter inside a word is no command, q included
< a q a gsp s
> QUEUE PUSH 'q' RETURN VALUE 1
> QUEUE PUSH 'gsp' RETURN VALUE 1
> QUEUE SIZE: 2

=== clear writes its line first and keeps the comparator
< a b a c c s i a i b p
> QUEUE PUSH 'b' RETURN VALUE 1
> QUEUE PUSH 'c' RETURN VALUE 1
> QUEUE CLEAR
> QUEUE SIZE: 0
> QUEUE INSERT 'a' RETURN VALUE 1
> QUEUE INSERT 'b' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'b'
> QUEUE PRINT ITEM[1] = 'a'

=== a fatal error after pushes releases every queued word
< a one i two a three x
> QUEUE PUSH 'one' RETURN VALUE 1
> QUEUE INSERT 'two' RETURN VALUE 1
> QUEUE PUSH 'three' RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== quit releases every queued word
< a one a two q
> QUEUE PUSH 'one' RETURN VALUE 1
> QUEUE PUSH 'two' RETURN VALUE 1
> EXIT

# The separator: exactly one whitespace byte, which must be there.

=== any whitespace byte separates, a line feed included
<- a\thello\na\nworld\na\vv\na\ff\na\rr\n
<- p
> QUEUE PUSH 'hello' RETURN VALUE 1
> QUEUE PUSH 'world' RETURN VALUE 1
> QUEUE PUSH 'v' RETURN VALUE 1
> QUEUE PUSH 'f' RETURN VALUE 1
> QUEUE PUSH 'r' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'hello'
> QUEUE PRINT ITEM[1] = 'world'
> QUEUE PRINT ITEM[2] = 'v'
> QUEUE PRINT ITEM[3] = 'f'
> QUEUE PRINT ITEM[4] = 'r'

=== a byte other than whitespace in the separator's place is consumed and lost
< axs
> QUEUE SIZE: 0

=== without a separator the word's second byte is the next command byte
< ahello
! ERROR: unknown command, terminate parsing
? 102

=== a byte above 127 in the separator's place is consumed too
<- a\xe9s
> QUEUE SIZE: 0

=== end of input right after the command letter
<- s a
> QUEUE SIZE: 0

=== end of input right after the separator
<- a x a\s
> QUEUE PUSH 'x' RETURN VALUE 1

# The word and its terminator.

=== two whitespace bytes make an empty word and both are consumed
< a  s
> QUEUE SIZE: 0

=== the second whitespace is not a separator for what follows it
< a  hello
! ERROR: unknown command, terminate parsing
? 102

=== a byte above 127 right after the separator makes an empty word and is consumed
<- a \x80s a \xffs
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== a word at end of input without a terminator is dropped
<- a x a hello
> QUEUE PUSH 'x' RETURN VALUE 1

=== a byte above 127 ends a word and is consumed
<- a h\x80s a w\xffp
> QUEUE PUSH 'h' RETURN VALUE 1
> QUEUE SIZE: 1
> QUEUE PUSH 'w' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'h'
> QUEUE PRINT ITEM[1] = 'w'

=== the first byte of a two-byte UTF-8 character ends the word, the second is a command byte
<- a h\xc3\xa9
> QUEUE PUSH 'h' RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

# The 128-character limit.

=== 127 and 128 characters make whole words
< a 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde
< a 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
> QUEUE PUSH '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde' RETURN VALUE 1
> QUEUE PUSH '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' RETURN VALUE 1

=== the 129th character is lost as the terminator, the 130th is a command byte
< a 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefXs
> QUEUE PUSH '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' RETURN VALUE 1
> QUEUE SIZE: 1

=== 129 characters then a line feed: the line feed is the next command byte
< a 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefX
< s
> QUEUE PUSH '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' RETURN VALUE 1
> QUEUE SIZE: 1

=== 128 characters at end of input are dropped
<- a x a 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
> QUEUE PUSH 'x' RETURN VALUE 1

=== 128 characters then a 129th at end of input give the word
<- a 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefX
> QUEUE PUSH '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' RETURN VALUE 1

# Word characters: every byte from 0 to 127 but whitespace, written as it stands.

=== control bytes, DEL and every other byte below 128 are word characters
< a \x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f!"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f
< p
> QUEUE PUSH '\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f!"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = '\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f!"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\x5c]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f'

=== format directives and quotes in a word are printed, never interpreted
< a %s%n%d%%%x a it's i \x5cn
> QUEUE PUSH '%s%n%d%%%x' RETURN VALUE 1
> QUEUE PUSH 'it's' RETURN VALUE 1
> QUEUE INSERT '\x5cn' RETURN VALUE 1

=== a NUL byte ends the text; the bytes behind it are stored but not shown
< a ab\0cd i ab r ab p
> QUEUE PUSH 'ab' RETURN VALUE 1
> QUEUE INSERT 'ab' RETURN VALUE 1
> QUEUE ERASE 'ab' RETURN VALUE 1

=== a word of a NUL alone has an empty text, equal to every other empty text
< a \0 a \0x a y r \0zz p
> QUEUE PUSH '' RETURN VALUE 1
> QUEUE PUSH '' RETURN VALUE 1
> QUEUE PUSH 'y' RETURN VALUE 1
> QUEUE ERASE '' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'y'

# Order: by unsigned byte value, a proper prefix first.

=== inserts keep non-increasing byte order and pop yields the greatest
< i a i \x7f i B i %s%n i ab i \x01 i ~ i z i a\x01 i ! i Z i \x1f i 0 i b i A i a\x7f i aa
< p g
> QUEUE INSERT 'a' RETURN VALUE 1
> QUEUE INSERT '\x7f' RETURN VALUE 1
> QUEUE INSERT 'B' RETURN VALUE 1
> QUEUE INSERT '%s%n' RETURN VALUE 1
> QUEUE INSERT 'ab' RETURN VALUE 1
> QUEUE INSERT '\x01' RETURN VALUE 1
> QUEUE INSERT '~' RETURN VALUE 1
> QUEUE INSERT 'z' RETURN VALUE 1
> QUEUE INSERT 'a\x01' RETURN VALUE 1
> QUEUE INSERT '!' RETURN VALUE 1
> QUEUE INSERT 'Z' RETURN VALUE 1
> QUEUE INSERT '\x1f' RETURN VALUE 1
> QUEUE INSERT '0' RETURN VALUE 1
> QUEUE INSERT 'b' RETURN VALUE 1
> QUEUE INSERT 'A' RETURN VALUE 1
> QUEUE INSERT 'a\x7f' RETURN VALUE 1
> QUEUE INSERT 'aa' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = '\x7f'
> QUEUE PRINT ITEM[1] = '~'
> QUEUE PRINT ITEM[2] = 'z'
> QUEUE PRINT ITEM[3] = 'b'
> QUEUE PRINT ITEM[4] = 'a\x7f'
> QUEUE PRINT ITEM[5] = 'ab'
> QUEUE PRINT ITEM[6] = 'aa'
> QUEUE PRINT ITEM[7] = 'a\x01'
> QUEUE PRINT ITEM[8] = 'a'
> QUEUE PRINT ITEM[9] = 'Z'
> QUEUE PRINT ITEM[10] = 'B'
> QUEUE PRINT ITEM[11] = 'A'
> QUEUE PRINT ITEM[12] = '0'
> QUEUE PRINT ITEM[13] = '%s%n'
> QUEUE PRINT ITEM[14] = '!'
> QUEUE PRINT ITEM[15] = '\x1f'
> QUEUE PRINT ITEM[16] = '\x01'
> QUEUE POP VALUE '\x7f'

=== insert goes ahead of the first queued word not greater than it
< a a a c a b i b i \x01 a d p
> QUEUE PUSH 'a' RETURN VALUE 1
> QUEUE PUSH 'c' RETURN VALUE 1
> QUEUE PUSH 'b' RETURN VALUE 1
> QUEUE INSERT 'b' RETURN VALUE 1
> QUEUE INSERT '\x01' RETURN VALUE 1
> QUEUE PUSH 'd' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'b'
> QUEUE PRINT ITEM[1] = 'a'
> QUEUE PRINT ITEM[2] = 'c'
> QUEUE PRINT ITEM[3] = 'b'
> QUEUE PRINT ITEM[4] = '\x01'
> QUEUE PRINT ITEM[5] = 'd'

# Erase: every word equal to the probe byte for byte; the probe is released.

=== erase removes every equal word, at the head, inside and at the tail
< a x a x a y a x a yx a x r x p a z p
> QUEUE PUSH 'x' RETURN VALUE 1
> QUEUE PUSH 'x' RETURN VALUE 1
> QUEUE PUSH 'y' RETURN VALUE 1
> QUEUE PUSH 'x' RETURN VALUE 1
> QUEUE PUSH 'yx' RETURN VALUE 1
> QUEUE PUSH 'x' RETURN VALUE 1
> QUEUE ERASE 'x' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'y'
> QUEUE PRINT ITEM[1] = 'yx'
> QUEUE PUSH 'z' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'y'
> QUEUE PRINT ITEM[1] = 'yx'
> QUEUE PRINT ITEM[2] = 'z'

=== erase of a word not queued, a prefix or a case variant, leaves the queue alone
< a abc r ab r abcd r ABC r x s
> QUEUE PUSH 'abc' RETURN VALUE 1
> QUEUE ERASE 'ab' RETURN VALUE 0
> QUEUE ERASE 'abcd' RETURN VALUE 0
> QUEUE ERASE 'ABC' RETURN VALUE 0
> QUEUE ERASE 'x' RETURN VALUE 0
> QUEUE SIZE: 1

=== erase of every word empties the queue, which then works afresh
< a w a w r w s g a v i u p
> QUEUE PUSH 'w' RETURN VALUE 1
> QUEUE PUSH 'w' RETURN VALUE 1
> QUEUE ERASE 'w' RETURN VALUE 1
> QUEUE SIZE: 0
> QUEUE POP VALUE 'NULL'
> QUEUE PUSH 'v' RETURN VALUE 1
> QUEUE INSERT 'u' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'v'
> QUEUE PRINT ITEM[1] = 'u'

=== the probe follows the word rules: no separator reads nothing and erases nothing
< a s rss
> QUEUE PUSH 's' RETURN VALUE 1
> QUEUE SIZE: 1
