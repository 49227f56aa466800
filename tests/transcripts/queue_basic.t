# queue-basic: the process-wide integer value queue driven in the shared reading frame.
$ queue-basic

=== push, pop in order of arrival, then the empty pop
< a 1 a 2 g g g
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE POP VALUE 1
> QUEUE POP VALUE 2
> QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY

=== commands on an empty queue
< p s c g
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY

=== zero is a value, not an empty queue
< a 0 g
> QUEUE PUSH 0 RETURN VALUE 1
> QUEUE POP VALUE 0

=== negative values are refused and shown as read
< a 3 a -4 i -4 s g g
> QUEUE PUSH 3 RETURN VALUE 1
> QUEUE PUSH -4 RETURN VALUE 0
> QUEUE INSERT -4 RETURN VALUE 0
> QUEUE SIZE: 1
> QUEUE POP VALUE 3
> QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY

=== inserts keep non-increasing order and pop yields the greatest
< i 3 i 5 i 4 p g g g g
> QUEUE INSERT 3 RETURN VALUE 1
> QUEUE INSERT 5 RETURN VALUE 1
> QUEUE INSERT 4 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 5
> QUEUE PRINT ITEM[1] = 4
> QUEUE PRINT ITEM[2] = 3
> QUEUE POP VALUE 5
> QUEUE POP VALUE 4
> QUEUE POP VALUE 3
> QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY

=== insert goes ahead of the first queued value not greater than it
< a 5 a 7 i 6 i 0 a 9 p
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 7 RETURN VALUE 1
> QUEUE INSERT 6 RETURN VALUE 1
> QUEUE INSERT 0 RETURN VALUE 1
> QUEUE PUSH 9 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 6
> QUEUE PRINT ITEM[1] = 5
> QUEUE PRINT ITEM[2] = 7
> QUEUE PRINT ITEM[3] = 0
> QUEUE PRINT ITEM[4] = 9

=== the largest value
< i 0 i 2147483647 i 0x7fffffff p
> QUEUE INSERT 0 RETURN VALUE 1
> QUEUE INSERT 2147483647 RETURN VALUE 1
> QUEUE INSERT 2147483647 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 2147483647
> QUEUE PRINT ITEM[1] = 2147483647
> QUEUE PRINT ITEM[2] = 0

=== erase removes every equal value and keeps the tail
< a 5 a 5 a 2 a 5 r 5 p a 7 p
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE ERASE 5 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 2
> QUEUE PUSH 7 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 2
> QUEUE PRINT ITEM[1] = 7

=== erase of a value not queued, or negative, leaves the queue alone
< a 1 r 2 r -1 s
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE ERASE 2 RETURN VALUE 0
> QUEUE ERASE -1 RETURN VALUE 0
> QUEUE SIZE: 1

=== erase of every value empties the queue, which then works afresh
< a 4 a 4 r 4 s g a 6 i 8 p
> QUEUE PUSH 4 RETURN VALUE 1
> QUEUE PUSH 4 RETURN VALUE 1
> QUEUE ERASE 4 RETURN VALUE 1
> QUEUE SIZE: 0
> QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY
> QUEUE PUSH 6 RETURN VALUE 1
> QUEUE INSERT 8 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 8
> QUEUE PRINT ITEM[1] = 6

=== clear writes its line first and the queue works afresh
< a 1 a 2 c s i 1 i 3 p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE CLEAR
> QUEUE SIZE: 0
> QUEUE INSERT 1 RETURN VALUE 1
> QUEUE INSERT 3 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 3
> QUEUE PRINT ITEM[1] = 1

=== quit writes EXIT, reads nothing after it and leaves nothing allocated
< a 1 a 2 q x \x00
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> EXIT

# The argument: bases and signs; the conversion's other cases are in int_argument.t.

=== every base and sign
< a 0x1F a 0X1f a 017 a +5 a -0x10 a -0 a 00
> QUEUE PUSH 31 RETURN VALUE 1
> QUEUE PUSH 31 RETURN VALUE 1
> QUEUE PUSH 15 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PUSH -16 RETURN VALUE 0
> QUEUE PUSH 0 RETURN VALUE 1
> QUEUE PUSH 0 RETURN VALUE 1

=== digits beyond 32 bits wrap modulo 2^32, and the sign may make them negative
< a 4294967297 a 2147483648 a 0xffffffff s
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH -2147483648 RETURN VALUE 0
> QUEUE PUSH -1 RETURN VALUE 0
> QUEUE SIZE: 1

# The reading frame's own cases run on every program in frame.t; these show that
# a fatal error after pushes leaves no node behind.

=== commands need no separator between them
<- a1a2p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 1
> QUEUE PRINT ITEM[1] = 2

=== a letter naming no command, after pushes
< a 1 a 2 x a 3
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== a digit in command position, after pushes
< a 1 i 2 7
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE INSERT 2 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101
