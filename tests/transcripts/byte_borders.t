# Bytes at the borders of the classes the programs tell apart: the letters, the
# whitespace bytes, the digits of each base and the word bytes, each met where
# the byte beside it in value would be read otherwise.
$ queue-int queue-str queue-rec queue-basic

# In command position: the bytes beside the upper- and lower-case letters.

=== @ comes before A: not a letter
< s @
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== Z is the last upper-case letter
< s Z
> QUEUE SIZE: 0
! ERROR: unknown command, terminate parsing
? 102

=== [ comes after Z: not a letter
< s [
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== ` comes before a: not a letter
< s `
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== z is the last lower-case letter and names no command
< s z
> QUEUE SIZE: 0
! ERROR: unknown command, terminate parsing
? 102

=== { comes after z: not a letter
< s {
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

# In command position: the bytes beside the whitespace bytes (0x7F and 0x80
# are in frame.t).

=== 0x08, below the tab, is not whitespace
<- s\x08s
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== 0x0E, above the carriage return, is not whitespace
<- s\x0es
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== 0x1F, below the space, is not whitespace
<- s\x1fs
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== !, above the space, is not whitespace
<- s!s
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

# Where an integer argument should start.

=== 0x08 before a number is not skipped
$ queue-int queue-basic
<- a \x085 s
! ERROR: expected int value has not been parsed
? 103

=== 0x0E before a number is not skipped
$ queue-int queue-basic
<- a \x0e5 s
! ERROR: expected int value has not been parsed
? 103

=== 0x1F before a number is not skipped
$ queue-int queue-basic
<- a \x1f5 s
! ERROR: expected int value has not been parsed
? 103

=== ! is no number and no whitespace
$ queue-int queue-basic
<- a !5 s
! ERROR: expected int value has not been parsed
? 103

=== :, the byte after 9, starts no number
$ queue-int queue-basic
<- a :5 s
! ERROR: expected int value has not been parsed
? 103

=== /, the byte before 0, starts no number
$ queue-int queue-basic
<- a /5 s
! ERROR: expected int value has not been parsed
? 103

=== : after a sign is no number
$ queue-int queue-basic
<- a +:5 s
! ERROR: expected int value has not been parsed
? 103

=== a record's number: 0x08 before it is the next command byte
$ queue-rec
<- a \x085 w
! ERROR: Unexpected non-aplha character
? 101

=== a record's number: 0x0E before it
$ queue-rec
<- a \x0e5 w
! ERROR: Unexpected non-aplha character
? 101

=== a record's number: 0x1F before it
$ queue-rec
<- a \x1f5 w
! ERROR: Unexpected non-aplha character
? 101

=== a record's number: ! before it
$ queue-rec
<- a !5 w
! ERROR: Unexpected non-aplha character
? 101

=== a record's number: : where it should start
$ queue-rec
<- a :5 w
! ERROR: Unexpected non-aplha character
? 101

# An x after a first digit other than 0 ends the number; it selects no base. A
# command follows each number here, so that none ends at the end of the input.

=== 1x5 is the number 1, then the command byte x
$ queue-int queue-basic
<- a 1x5 s
> QUEUE PUSH 1 RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== 1X5 likewise
$ queue-int queue-basic
<- a 1X5 s
> QUEUE PUSH 1 RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== -1x5 likewise, after a sign
$ queue-int
<- a -1x5 s
> QUEUE PUSH -1 RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== a record's 1x5: x is the lost separator, 5 the next command byte
$ queue-rec
<- a 1x5 w
! ERROR: Unexpected non-aplha character
? 101

# In a word's separator place: the bytes beside whitespace are no separator; each
# is consumed and the command dropped, so the word's letter is the next command.

=== 0x08 in the separator's place
$ queue-str
<- a\x08s s
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== 0x0E in the separator's place
$ queue-str
<- a\x0es s
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== 0x1F in the separator's place
$ queue-str
<- a\x1fs s
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== ! in the separator's place
$ queue-str
<- a!s s
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== : in the separator's place
$ queue-str
<- a:s s
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== 0x7F in the separator's place
$ queue-str
<- a\x7fs s
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== after a record's number, the bytes beside whitespace are no separator
$ queue-rec
<- a 5\x08s a 5\x0es a 5\x1fs a 5!s a 5\x7fs s
> QUEUE SIZE: 0
> QUEUE SIZE: 0
> QUEUE SIZE: 0
> QUEUE SIZE: 0
> QUEUE SIZE: 0
> QUEUE SIZE: 0

=== after a record's number, : and / stop it and are the lost separator
$ queue-rec
<- a 5:s a 5/s s
> QUEUE SIZE: 0
> QUEUE SIZE: 0
> QUEUE SIZE: 0

# Inside a word: the bytes beside whitespace and 0x7F are word bytes, 0x80 ends
# the word. Words of nine bytes, so that the byte sits in a first or second
# group of eight.

=== the bytes beside whitespace inside a word, early and late
$ queue-str
<- a \x08bcdefgh\x0e a abcdefgh\x1f a !bcdefgh! a abcdefg\x7f\x7f p
> QUEUE PUSH '\x08bcdefgh\x0e' RETURN VALUE 1
> QUEUE PUSH 'abcdefgh\x1f' RETURN VALUE 1
> QUEUE PUSH '!bcdefgh!' RETURN VALUE 1
> QUEUE PUSH 'abcdefg\x7f\x7f' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = '\x08bcdefgh\x0e'
> QUEUE PRINT ITEM[1] = 'abcdefgh\x1f'
> QUEUE PRINT ITEM[2] = '!bcdefgh!'
> QUEUE PRINT ITEM[3] = 'abcdefg\x7f\x7f'

=== 0x80 ends a word in the first or the second group of eight
$ queue-str
<- a abc\x80s a abcdefgh\x80s p
> QUEUE PUSH 'abc' RETURN VALUE 1
> QUEUE SIZE: 1
> QUEUE PUSH 'abcdefgh' RETURN VALUE 1
> QUEUE SIZE: 2
> QUEUE PRINT ITEM[0] = 'abc'
> QUEUE PRINT ITEM[1] = 'abcdefgh'

=== 0x80 ends a record's word in the first or the second group of eight
$ queue-rec
<- a 1 abc\x80s a 2 abcdefgh\x80s p
> QUEUE PUSH (1, 'abc') RETURN VALUE 1
> QUEUE SIZE: 1
> QUEUE PUSH (2, 'abcdefgh') RETURN VALUE 1
> QUEUE SIZE: 2
> QUEUE PRINT ITEM[0] = (1, 'abc')
> QUEUE PRINT ITEM[1] = (2, 'abcdefgh')
