# queue-rec: the commands on record elements and the record reader's rules.
$ queue-rec

=== push, pop in order of arrival, then the empty pop
< a 5 hello a -3 abc g g g
> QUEUE PUSH (5, 'hello') RETURN VALUE 1
> QUEUE PUSH (-3, 'abc') RETURN VALUE 1
> QUEUE POP VALUE (5, 'hello')
> QUEUE POP VALUE (-3, 'abc')
> QUEUE POP VALUE 'NULL'

=== commands on an empty queue
< p s c g
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE POP VALUE 'NULL'

=== clear writes its line first and keeps the comparator
< a 1 a a 2 b c s i 1 x i 2 x p
> QUEUE PUSH (1, 'a') RETURN VALUE 1
> QUEUE PUSH (2, 'b') RETURN VALUE 1
> QUEUE CLEAR
> QUEUE SIZE: 0
> QUEUE INSERT (1, 'x') RETURN VALUE 1
> QUEUE INSERT (2, 'x') RETURN VALUE 1
> QUEUE PRINT ITEM[0] = (2, 'x')
> QUEUE PRINT ITEM[1] = (1, 'x')

=== a fatal error after pushes releases every queued record
< a 1 one i 2 two a 3 three x
> QUEUE PUSH (1, 'one') RETURN VALUE 1
> QUEUE INSERT (2, 'two') RETURN VALUE 1
> QUEUE PUSH (3, 'three') RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

# The number: the same "%i" conversion as queue-int's, whitespace before it skipped.

=== the number may follow the letter directly or stand on a later line
<- a5 hello\na\n  -7\thello\n
<- s
> QUEUE PUSH (5, 'hello') RETURN VALUE 1
> QUEUE PUSH (-7, 'hello') RETURN VALUE 1
> QUEUE SIZE: 2

=== every base and sign
< a 0x1F x a 0X1f x a 010 x a -0x10 x a +5 x a 0 x a -0 x
> QUEUE PUSH (31, 'x') RETURN VALUE 1
> QUEUE PUSH (31, 'x') RETURN VALUE 1
> QUEUE PUSH (8, 'x') RETURN VALUE 1
> QUEUE PUSH (-16, 'x') RETURN VALUE 1
> QUEUE PUSH (5, 'x') RETURN VALUE 1
> QUEUE PUSH (0, 'x') RETURN VALUE 1
> QUEUE PUSH (0, 'x') RETURN VALUE 1

=== digits beyond 32 bits wrap modulo 2^32, as for queue-int
< a 4294967297 x a 2147483648 y a 0x7fffffff z
> QUEUE PUSH (1, 'x') RETURN VALUE 1
> QUEUE PUSH (-2147483648, 'y') RETURN VALUE 1
> QUEUE PUSH (2147483647, 'z') RETURN VALUE 1

=== the separator may be a line feed between number and word
< a 5
< hello
< s
> QUEUE PUSH (5, 'hello') RETURN VALUE 1
> QUEUE SIZE: 1

# A missing or malformed number drops the command without an error line.

=== a letter where the number belongs stays in the input as the next command
< a s
> QUEUE SIZE: 0

=== the letter of a word stays in the input too
< a x
! ERROR: unknown command, terminate parsing
? 102

=== a sign alone is consumed, the byte after it stays
< a -s i +g
> QUEUE SIZE: 0
> QUEUE POP VALUE 'NULL'

=== 0x with no hex digit is no number; the byte after the x stays
< a 0xs
> QUEUE SIZE: 0

=== end of input where the number belongs
<- s a\s\n\t
> QUEUE SIZE: 0

# After the number: one whitespace separator, then a word by the word rules.

=== a number then end of input
<- a 1 x a 5
> QUEUE PUSH (1, 'x') RETURN VALUE 1

=== a byte other than whitespace right after the number is consumed and lost
< a 5xs
> QUEUE SIZE: 0

=== a leading zero selects octal, so 8 is the lost separator
< a 08 s
> QUEUE SIZE: 0

=== without a separator the word's second byte is the next command byte
< a 5hello
! ERROR: unknown command, terminate parsing
? 102

=== a byte above 127 right after the number is consumed and lost
<- a 5\xe9s
> QUEUE SIZE: 0

=== a number and its separator, then end of input
<- a 1 x a 5\s
> QUEUE PUSH (1, 'x') RETURN VALUE 1

=== two whitespace bytes make an empty word and both are consumed
< a 5  s
> QUEUE SIZE: 0

=== the second whitespace is not a separator for what follows it
< a 5  hello
! ERROR: unknown command, terminate parsing
? 102

=== a byte above 127 after the separator makes an empty word and is consumed
<- a 5 \x80s
> QUEUE SIZE: 0

=== a word at end of input without a terminator is dropped
<- a 1 x a 5 hello
> QUEUE PUSH (1, 'x') RETURN VALUE 1

=== a byte above 127 ends the word and is consumed
<- a 5 h\xffs
> QUEUE PUSH (5, 'h') RETURN VALUE 1
> QUEUE SIZE: 1

=== 128 characters make a whole word
< a 7 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
> QUEUE PUSH (7, '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef') RETURN VALUE 1

=== the 129th character is lost as the terminator, the 130th is a command byte
< a 7 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefXs
> QUEUE PUSH (7, '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef') RETURN VALUE 1
> QUEUE SIZE: 1

=== 128 characters at end of input are dropped
<- a 1 x a 7 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
> QUEUE PUSH (1, 'x') RETURN VALUE 1

=== words are written as they stand: control bytes, DEL, format directives, NUL
< a 1 %s%n a 2 \x01\x1b\x7f a 3 \0x p
> QUEUE PUSH (1, '%s%n') RETURN VALUE 1
> QUEUE PUSH (2, '\x01\x1b\x7f') RETURN VALUE 1
> QUEUE PUSH (3, '') RETURN VALUE 1
> QUEUE PRINT ITEM[0] = (1, '%s%n')
> QUEUE PRINT ITEM[1] = (2, '\x01\x1b\x7f')
> QUEUE PRINT ITEM[2] = (3, '')

# Order: by signed number, then by the texts' byte order.

=== inserts order by number, then by text
< i 1 a i 3 a i 2 b i 3 b p g
> QUEUE INSERT (1, 'a') RETURN VALUE 1
> QUEUE INSERT (3, 'a') RETURN VALUE 1
> QUEUE INSERT (2, 'b') RETURN VALUE 1
> QUEUE INSERT (3, 'b') RETURN VALUE 1
> QUEUE PRINT ITEM[0] = (3, 'b')
> QUEUE PRINT ITEM[1] = (3, 'a')
> QUEUE PRINT ITEM[2] = (2, 'b')
> QUEUE PRINT ITEM[3] = (1, 'a')
> QUEUE POP VALUE (3, 'b')

=== numbers compare signed and before the texts; texts by byte value
< i -1 z i 1 a i -2147483648 z i 2147483647 a i 0 B i 0 a i 0 ab i 0 \x7f p
> QUEUE INSERT (-1, 'z') RETURN VALUE 1
> QUEUE INSERT (1, 'a') RETURN VALUE 1
> QUEUE INSERT (-2147483648, 'z') RETURN VALUE 1
> QUEUE INSERT (2147483647, 'a') RETURN VALUE 1
> QUEUE INSERT (0, 'B') RETURN VALUE 1
> QUEUE INSERT (0, 'a') RETURN VALUE 1
> QUEUE INSERT (0, 'ab') RETURN VALUE 1
> QUEUE INSERT (0, '\x7f') RETURN VALUE 1
> QUEUE PRINT ITEM[0] = (2147483647, 'a')
> QUEUE PRINT ITEM[1] = (1, 'a')
> QUEUE PRINT ITEM[2] = (0, '\x7f')
> QUEUE PRINT ITEM[3] = (0, 'ab')
> QUEUE PRINT ITEM[4] = (0, 'a')
> QUEUE PRINT ITEM[5] = (0, 'B')
> QUEUE PRINT ITEM[6] = (-1, 'z')
> QUEUE PRINT ITEM[7] = (-2147483648, 'z')

# Erase: every record with both the probe's number and its text; the probe is released.

=== erase removes only the records equal in number and text
< a 3 a a 3 b a 4 a a 3 a a 0x3 a r 3 a p
> QUEUE PUSH (3, 'a') RETURN VALUE 1
> QUEUE PUSH (3, 'b') RETURN VALUE 1
> QUEUE PUSH (4, 'a') RETURN VALUE 1
> QUEUE PUSH (3, 'a') RETURN VALUE 1
> QUEUE PUSH (3, 'a') RETURN VALUE 1
> QUEUE ERASE (3, 'a') RETURN VALUE 1
> QUEUE PRINT ITEM[0] = (3, 'b')
> QUEUE PRINT ITEM[1] = (4, 'a')

=== erase of a record not queued leaves the queue alone
< a 3 a r 4 a r 3 b r -3 a s
> QUEUE PUSH (3, 'a') RETURN VALUE 1
> QUEUE ERASE (4, 'a') RETURN VALUE 0
> QUEUE ERASE (3, 'b') RETURN VALUE 0
> QUEUE ERASE (-3, 'a') RETURN VALUE 0
> QUEUE SIZE: 1

=== erase of every record empties the queue, which then works afresh
< a 1 w a 1 w r 1 w s g a 2 v i 3 u p
> QUEUE PUSH (1, 'w') RETURN VALUE 1
> QUEUE PUSH (1, 'w') RETURN VALUE 1
> QUEUE ERASE (1, 'w') RETURN VALUE 1
> QUEUE SIZE: 0
> QUEUE POP VALUE 'NULL'
> QUEUE PUSH (2, 'v') RETURN VALUE 1
> QUEUE INSERT (3, 'u') RETURN VALUE 1
> QUEUE PRINT ITEM[0] = (3, 'u')
> QUEUE PRINT ITEM[1] = (2, 'v')

=== a malformed probe is dropped quietly too
< a 1 s r s r 1s
> QUEUE PUSH (1, 's') RETURN VALUE 1
> QUEUE SIZE: 1
