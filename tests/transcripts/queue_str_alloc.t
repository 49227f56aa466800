# queue-str when heap blocks run out. Its blocks come in this order: the queue
# record, then for each push or insert the word block and then the node, and for
# each erase the probe's word block.
$ queue-str

=== no queue record: the absent queue refuses every push and the words are released
@ fail 1
< a hello i world g r hello s p c a x
> QUEUE PUSH 'hello' RETURN VALUE 0
> QUEUE INSERT 'world' RETURN VALUE 0
> QUEUE POP VALUE 'NULL'
> QUEUE ERASE 'hello' RETURN VALUE 0
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE PUSH 'x' RETURN VALUE 0

=== no word block: nothing is read, so the would-be word is the next command
@ fail 2
< a s
< a t p
> QUEUE SIZE: 0
> QUEUE PUSH 't' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 't'

=== no word block for an insert, with the run going on after it
@ fail 4
< a b i g i a p
> QUEUE PUSH 'b' RETURN VALUE 1
> QUEUE POP VALUE 'b'
> QUEUE INSERT 'a' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'a'

=== no node: the push is refused with 0 and the word released
@ fail 3
< a x a y p
> QUEUE PUSH 'x' RETURN VALUE 0
> QUEUE PUSH 'y' RETURN VALUE 1
> QUEUE PRINT ITEM[0] = 'y'

=== no node for an insert into a non-empty queue
@ fail 5
< a b i a p
> QUEUE PUSH 'b' RETURN VALUE 1
> QUEUE INSERT 'a' RETURN VALUE 0
> QUEUE PRINT ITEM[0] = 'b'

=== no probe block: the erase is dropped and its would-be word is the next command
@ fail 4
< a x r s
< r x s
> QUEUE PUSH 'x' RETURN VALUE 1
> QUEUE SIZE: 1
> QUEUE ERASE 'x' RETURN VALUE 1
> QUEUE SIZE: 0

=== every probe is released after its erase line
@ fail 0
< a x a y r x r z r y s
> QUEUE PUSH 'x' RETURN VALUE 1
> QUEUE PUSH 'y' RETURN VALUE 1
> QUEUE ERASE 'x' RETURN VALUE 1
> QUEUE ERASE 'z' RETURN VALUE 0
> QUEUE ERASE 'y' RETURN VALUE 1
> QUEUE SIZE: 0
