# queue-basic when heap blocks run out. Its only heap blocks are the queue's
# nodes, one per value stored; the harness also checks that every node is
# released on each way out of the program.
$ queue-basic

=== no node for the first push: result 0, and the next push works
@ fail 1
< a 5 a 6 p
> QUEUE PUSH 5 RETURN VALUE 0
> QUEUE PUSH 6 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 6

=== no node for a push behind others leaves the tail in place
@ fail 2
< a 1 a 2 a 3 s p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 0
> QUEUE PUSH 3 RETURN VALUE 1
> QUEUE SIZE: 2
> QUEUE PRINT ITEM[0] = 1
> QUEUE PRINT ITEM[1] = 3

=== no node for an insert into an empty queue
@ fail 1
< i 5 s g
> QUEUE INSERT 5 RETURN VALUE 0
> QUEUE SIZE: 0
> QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY

=== no node for an insert into a non-empty queue
@ fail 2
< a 1 i 2 s p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE INSERT 2 RETURN VALUE 0
> QUEUE SIZE: 1
> QUEUE PRINT ITEM[0] = 1

=== nothing but a stored value takes a block
# The refused negatives, erase, pop, print, size and clear allocate nothing, so
# the third block is the node of the push of 3.
@ fail 3
< a -1 i -2 a 1 a 2 r 1 g p s c g a 3 i 4 a 5 p
> QUEUE PUSH -1 RETURN VALUE 0
> QUEUE INSERT -2 RETURN VALUE 0
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> QUEUE ERASE 1 RETURN VALUE 1
> QUEUE POP VALUE 2
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE POP VALUE IS NEGATIVE, QUEUE SEEMS TO BE EMPTY
> QUEUE PUSH 3 RETURN VALUE 0
> QUEUE INSERT 4 RETURN VALUE 1
> QUEUE PUSH 5 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 4
> QUEUE PRINT ITEM[1] = 5

# Every way out with values still queued; none fails, the harness counts the blocks.

=== end of input
@ fail 0
< a 1 i 2 a 3
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE INSERT 2 RETURN VALUE 1
> QUEUE PUSH 3 RETURN VALUE 1

=== quit
@ fail 0
< a 1 a 2 q a 3
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
> EXIT

=== a byte that is no letter
@ fail 0
< a 1 a 2 ;
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== a letter naming no command
@ fail 0
< a 1 a 2 Q
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
! ERROR: unknown command, terminate parsing
? 102

=== an argument that does not parse
@ fail 0
< a 1 a 2 r
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE PUSH 2 RETURN VALUE 1
! ERROR: expected int value has not been parsed
? 103

=== output that cannot be written
@ fail 0
@ stdout /dev/full
< a 1 a 2 s
! ERROR: output could not be written
? 104
