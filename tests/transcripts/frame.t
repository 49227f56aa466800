# The reading frame that all four programs share: command bytes, whitespace,
# error lines and exit statuses. Cases that show no element run on every program.
$ queue-int queue-str queue-rec queue-basic

=== empty input writes nothing
? 0

=== whitespace only, every whitespace byte
<- \s\t\n\v\f\r
? 0

=== quit writes EXIT and reads nothing after it
< s q x \x00
> QUEUE SIZE: 0
> EXIT
? 0

=== commands need no separator between them
<- spcs
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE SIZE: 0

=== CR LF line ends pass unnoticed
<- s\r\nc\r\n
> QUEUE SIZE: 0
> QUEUE CLEAR

=== a letter naming no command
< s x s
> QUEUE SIZE: 0
! ERROR: unknown command, terminate parsing
? 102

=== upper-case letters name no command
< A
! ERROR: unknown command, terminate parsing
? 102

=== upper-case letter of a command
< S
! ERROR: unknown command, terminate parsing
? 102

=== a digit in command position
< s 7
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== punctuation in command position
< ;
! ERROR: Unexpected non-aplha character
? 101

=== NUL in command position
<- s\x00s
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== other control byte in command position
<- \x1b
! ERROR: Unexpected non-aplha character
? 101

=== DEL in command position
<- \x7f
! ERROR: Unexpected non-aplha character
? 101

=== bytes from 0x80 are neither letters nor whitespace
<- \x80
! ERROR: Unexpected non-aplha character
? 101

=== byte 0xE9, a letter in some locales, is not one here
<- \xe9
! ERROR: Unexpected non-aplha character
? 101

=== byte 0xA0, a space in some locales, is not one here
<- s\xa0
> QUEUE SIZE: 0
! ERROR: Unexpected non-aplha character
? 101

=== byte 0xFF in command position
<- \xff
! ERROR: Unexpected non-aplha character
? 101

# Hostile streams.

=== a read error is not end of input
@ stdin /
! ERROR: Unexpected input
? 100

=== standard input closed is a read error
@ stdin closed
! ERROR: Unexpected input
? 100

=== output that cannot be written ends with status 104
@ stdout /dev/full
< s c s
! ERROR: output could not be written
? 104

=== standard output closed
@ stdout closed
< s
! ERROR: output could not be written
? 104

=== nothing to write to a closed standard output is no failure
@ stdout closed
< \t
? 0

# With elements: queue-int stands for the generic programs here.

=== a fatal error after pushes releases every element
$ queue-int
< a 1 a 2 i 3 ?
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE INSERT 3 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== commands need no separator, arguments included
$ queue-int
<- a1a2p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 1
> QUEUE PRINT ITEM[1] = 2
