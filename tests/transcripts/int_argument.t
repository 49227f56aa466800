# The integer argument of queue-int and queue-basic: one "%i" conversion, its
# whitespace, its stopping byte and its failures. Signs and the 32-bit range are
# in each program's own file, since queue-basic refuses negative values.
$ queue-int queue-basic

=== the argument may stand on a later line
< a
<
<   42
> QUEUE PUSH 42 RETURN VALUE 1

=== whitespace of every kind before the argument
<- a\t\v\f\r\n 7s
> QUEUE PUSH 7 RETURN VALUE 1
> QUEUE SIZE: 1

=== the byte that stops a number is the next command byte
<- a12c s
> QUEUE PUSH 12 RETURN VALUE 1
> QUEUE CLEAR
> QUEUE SIZE: 0

=== a leading zero selects octal, so 8 ends the number
< a 08
> QUEUE PUSH 0 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== hex digits stop at the first byte beyond f
<- i 0xfgs
> QUEUE INSERT 15 RETURN VALUE 1
> QUEUE POP VALUE 15
> QUEUE SIZE: 0

=== a letter where the number belongs
< a 1 a x
> QUEUE PUSH 1 RETURN VALUE 1
! ERROR: expected int value has not been parsed
? 103

=== push at the very end of input
<- a 1 a
> QUEUE PUSH 1 RETURN VALUE 1
! ERROR: expected int value has not been parsed
? 103

=== insert without a number
< i -
! ERROR: expected int value has not been parsed
? 103

=== erase without a number
< a 1 r s
> QUEUE PUSH 1 RETURN VALUE 1
! ERROR: expected int value has not been parsed
? 103

=== a sign alone is no number
< a +s
! ERROR: expected int value has not been parsed
? 103

=== 0x with no hex digit is no number
< a 0xg
! ERROR: expected int value has not been parsed
? 103

=== digits mixed with the bytes just above 9 in the first eight: the number ends at the first of them
<- a 7777777:
> QUEUE PUSH 7777777 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== seven digits and a semicolon, then an eighth digit
<- a 1234567;8
> QUEUE PUSH 1234567 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== y after a leading zero is no prefix: the zero is the number, y the next command
<- a 0y5
> QUEUE PUSH 0 RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== DEL after a leading zero ends the number
<- a 0\x7f
> QUEUE PUSH 0 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== a byte above 127 after a leading zero ends the number
<- a 0\x80
> QUEUE PUSH 0 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== and so does 0xFF
<- a 0\xff
> QUEUE PUSH 0 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== a letter after a leading zero ends it, and octal digits after the letter are its argument
<- a0a0123456 s
> QUEUE PUSH 0 RETURN VALUE 1
> QUEUE PUSH 42798 RETURN VALUE 1
> QUEUE SIZE: 2

=== eight hex digits of either case, and more, each taken whole
<- a 0x79ABCDEF a 0x0123456f a 0X7edcba98 a 0x123456789 s
> QUEUE PUSH 2041302511 RETURN VALUE 1
> QUEUE PUSH 19088751 RETURN VALUE 1
> QUEUE PUSH 2128394904 RETURN VALUE 1
> QUEUE PUSH 591751049 RETURN VALUE 1
> QUEUE SIZE: 4

=== g after seven hex digits ends them: it is the next command
<- a 0x1234567g
> QUEUE PUSH 19088743 RETURN VALUE 1
> QUEUE POP VALUE 19088743

=== and so does G, an upper-case letter beyond F
<- a 0X7654321G
> QUEUE PUSH 124076833 RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== the byte below 0 ends seven hex digits
<- a 0x89abcde/
> QUEUE PUSH 144358622 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== the byte above 9 ends seven hex digits
<- a 0xfedcba9:
> QUEUE PUSH 267242409 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== the byte below A ends seven hex digits
<- a 0x1234567@
> QUEUE PUSH 19088743 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== the byte below a ends seven hex digits
<- a 0xABCDEF0`
> QUEUE PUSH 180150000 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101
