#pragma once
// Which thread each stored mail belongs to, kept in the table thread_roots.
//
// A thread is a root mail and every mail that answers it, directly or not.
// A mail's parent is the mail stored first under the message id it answers
// (never the mail itself). Mails join threads in number order: a mail whose
// parent is stored joins the parent's thread; otherwise it starts its own.
// A mail that answers none but is answered by mails that started threads of
// their own (a reply that arrived before the mail it answers) takes those
// threads into its own, unless that would close a cycle of replies: the
// thread then keeps its root. The outcome depends only on the mails and
// their numbers, never on how many runs stored them.

#include <sqlite3.h>

/// Gives every stored mail numbered above the highest one in thread_roots
/// (every mail, for a table just made) its thread, in number order, merging the threads that such a
/// mail joins; all in one transaction (a savepoint, held by a transaction the caller has begun), so
/// a run stopped half-way leaves the table as it was and the next run does the work again. Its cost
/// grows with the mails without a row and the size of the threads they merge. Ends the run with
/// "invalid sql: %s" when a statement fails.
void assign_thread_roots(sqlite3* db);
