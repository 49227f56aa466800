# queue-int when heap blocks run out. Its blocks come in this order: the queue
# record, then for each push or insert the element block and then the node.
$ queue-int

=== no queue record: the absent queue refuses every push
@ fail 1
< a 5 i 6 g r 5 s p c a 7
> QUEUE PUSH 5 RETURN VALUE 0
> QUEUE INSERT 6 RETURN VALUE 0
> QUEUE POP VALUE 'NULL'
> QUEUE ERASE 5 RETURN VALUE 0
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE PUSH 7 RETURN VALUE 0

=== no queue record: statuses are unchanged
@ fail 1
< a 5 x
> QUEUE PUSH 5 RETURN VALUE 0
! ERROR: unknown command, terminate parsing
? 102

=== no element block: the command is dropped without a line
@ fail 2
< a 5 a 6 s
> QUEUE PUSH 6 RETURN VALUE 1
> QUEUE SIZE: 1

=== no element block for an insert, with its argument consumed
@ fail 4
< a 1 i 2 i 3 p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE INSERT 3 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 3
> QUEUE PRINT ITEM[1] = 1

=== no node: the push is refused with 0 and the element released
@ fail 3
< a 5 a 6 p
> QUEUE PUSH 5 RETURN VALUE 0
> QUEUE PUSH 6 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 6

=== no node for an insert into a non-empty queue
@ fail 5
< a 1 i 2 p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE INSERT 2 RETURN VALUE 0
> QUEUE PRINT ITEM[0] = 1

=== erase allocates nothing: the probe is the binding's own slot
@ fail 4
< a 1 r 1 r 1 a 2 a 3 p
> QUEUE PUSH 1 RETURN VALUE 1
> QUEUE ERASE 1 RETURN VALUE 1
> QUEUE ERASE 1 RETURN VALUE 0
> QUEUE PUSH 3 RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 3
