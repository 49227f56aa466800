# queue-rec when heap blocks run out. Its blocks come in this order: the queue
# record, then for each push or insert the word block, the record block and the
# node, and for each erase the probe's word block and record block.
$ queue-rec

=== no queue record: the absent queue refuses every push and the records are released
@ fail 1
< a 1 hello i 2 world g r 1 hello s p c a 3 x
> QUEUE PUSH (1, 'hello') RETURN VALUE 0
> QUEUE INSERT (2, 'world') RETURN VALUE 0
> QUEUE POP VALUE 'NULL'
> QUEUE ERASE (1, 'hello') RETURN VALUE 0
> QUEUE SIZE: 0
> QUEUE CLEAR
> QUEUE PUSH (3, 'x') RETURN VALUE 0

=== no word block: nothing is read, so the number is the next command byte
@ fail 5
< a 1 x
< a 5 s
> QUEUE PUSH (1, 'x') RETURN VALUE 1
! ERROR: Unexpected non-aplha character
? 101

=== no record block: number, separator, word and terminator stay consumed
@ fail 3
< a 5 s
< a 6 t s
> QUEUE PUSH (6, 't') RETURN VALUE 1
> QUEUE SIZE: 1

=== no node: the push is refused with 0 and the record released whole
@ fail 4
< a 5 x a 6 y p
> QUEUE PUSH (5, 'x') RETURN VALUE 0
> QUEUE PUSH (6, 'y') RETURN VALUE 1
> QUEUE PRINT ITEM[0] = (6, 'y')

=== no node for an insert into a non-empty queue
@ fail 7
< a 2 b i 1 a p
> QUEUE PUSH (2, 'b') RETURN VALUE 1
> QUEUE INSERT (1, 'a') RETURN VALUE 0
> QUEUE PRINT ITEM[0] = (2, 'b')

=== no record block for a probe: the erase is dropped with its argument consumed
@ fail 6
< a 1 x r 1 x s
> QUEUE PUSH (1, 'x') RETURN VALUE 1
> QUEUE SIZE: 1

=== every probe is released whole after its erase line
@ fail 0
< a 1 x a 2 y r 1 x r 1 y r 2 y s
> QUEUE PUSH (1, 'x') RETURN VALUE 1
> QUEUE PUSH (2, 'y') RETURN VALUE 1
> QUEUE ERASE (1, 'x') RETURN VALUE 1
> QUEUE ERASE (1, 'y') RETURN VALUE 0
> QUEUE ERASE (2, 'y') RETURN VALUE 1
> QUEUE SIZE: 0
