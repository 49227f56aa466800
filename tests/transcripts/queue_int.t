# queue-int: the commands on integer elements and the "%i" argument.
$ queue-int

=== push, pop in order of arrival, then the empty pop
< a 1 a 2 g g g
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE POP VALUE 1
> QUEUE POP VALUE 2
> QUEUE POP VALUE 'NULL'

=== commands on an empty queue
< p s c g
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE POP VALUE 'NULL'

=== inserts keep non-increasing order and pop yields the greatest
< i 3 i 5 i 4 p g
> QUEUE INSERT 3 RETURN VALUE 1
> QUEUE INSERT 5 RETURN VALUE 1
> QUEUE INSERT 4 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 5
> QUEUE PRINT ITEM[1] = 4
> QUEUE PRINT ITEM[2] = 3
> QUEUE POP VALUE 5

=== insert goes ahead of the first queued value not greater than it
< a 1 a 5 a 3 i 4 i 0 a 9 p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 3 RETURN VALUE 1
> QUEUE INSERT 4 RETURN VALUE 1
> QUEUE INSERT 0 RETURN VALUE 1
> QUEUE PUSH 9 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 4
> QUEUE PRINT ITEM[1] = 1
> QUEUE PRINT ITEM[2] = 5
> QUEUE PRINT ITEM[3] = 3
> QUEUE PRINT ITEM[4] = 0
> QUEUE PRINT ITEM[5] = 9

=== the extremes of the 32-bit range insert largest first
< i -2147483648 i 2147483647 i 0x7fffffff i -0x80000000 p
> QUEUE INSERT -2147483648 RETURN VALUE 1
> QUEUE INSERT 2147483647 RETURN VALUE 1
> QUEUE INSERT 2147483647 RETURN VALUE 1
> QUEUE INSERT -2147483648 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 2147483647
> QUEUE PRINT ITEM[1] = 2147483647
> QUEUE PRINT ITEM[2] = -2147483648
> QUEUE PRINT ITEM[3] = -2147483648

=== erase removes every equal value, wherever it stands
< a 5 a 5 a 3 a 5 r 5 p a 7 p
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 3 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE ERASE 5 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 3
> QUEUE PUSH 7 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 3
> QUEUE PRINT ITEM[1] = 7

=== erase of a value not queued leaves the queue alone
< a 1 r 2 r 0x2 s
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE ERASE 2 RETURN VALUE 0
> QUEUE ERASE 2 RETURN VALUE 0
> QUEUE SIZE: 1

=== erase of every value empties the queue, which then works afresh
< a 4 a 4 r 4 s g a 6 i 8 p
> QUEUE PUSH 4 RETURN VALUE 1
> QUEUE PUSH 4 RETURN VALUE 1
> QUEUE ERASE 4 RETURN VALUE 1
> QUEUE SIZE: 0
> QUEUE POP VALUE 'NULL'
> QUEUE PUSH 6 RETURN VALUE 1
> QUEUE INSERT 8 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 8
> QUEUE PRINT ITEM[1] = 6

=== clear writes its line first and keeps the comparator
< a 1 a 2 c s i 1 i 3 p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE CLEAR
> QUEUE SIZE: 0
> QUEUE INSERT 1 RETURN VALUE 1
> QUEUE INSERT 3 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 3
> QUEUE PRINT ITEM[1] = 1

# The argument: "%i" with its bases, signs and whitespace.

=== every base and sign
< a 0x1F a 0X1f a 31 a 017 a -0x10 a +5 a 0 a -0 a 00
> QUEUE PUSH 31 RETURN VALUE 1
> QUEUE PUSH 31 RETURN VALUE 1
> QUEUE PUSH 31 RETURN VALUE 1
> QUEUE PUSH 15 RETURN VALUE 1
> QUEUE PUSH -16 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 0 RETURN VALUE 1
> QUEUE PUSH 0 RETURN VALUE 1
> QUEUE PUSH 0 RETURN VALUE 1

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
<- a 0xfgs
> QUEUE PUSH 15 RETURN VALUE 1
> QUEUE POP VALUE 15
> QUEUE SIZE: 0

=== a letter where the number belongs
< a x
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

# The open cases, settled the same way everywhere.

=== 0x with no hex digit is no number
< a 0xg
! ERROR: expected int value has not been parsed
? 103

=== digits beyond 32 bits wrap modulo 2^32
< a 4294967297 a 0x100000005 a -4294967295 a 2147483648
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH -2147483648 RETURN VALUE 1
