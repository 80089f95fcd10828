/* What the two halves of the sample game agree on for the scoreboard: where each
 * player's configuration string is, and the client command that asks for the
 * scores. The answer is one server command:
 *   scores COUNT then COUNT times CLIENT SCORE PING MINUTES
 * in the order the server game keeps its clients. */
#ifndef SAMPLE_SCOREBOARD_H
#define SAMPLE_SCOREBOARD_H

/* CS_PLAYERS + client number holds "\n\NAME" while the slot is in use, empty
 * otherwise; the engine's own name lookups read the same strings. */
enum { CS_PLAYERS = 544, SCOREBOARD_SLOTS = 64 };

/* The client game asks again this often while the board is up: a little over the
 * second a dedicated server's flood protection wants between a client's commands.
 * The server game answers one client no more often than SCORES_ANSWER_MSEC, for
 * servers that do not protect. */
enum { SCORES_ASK_MSEC = 1200, SCORES_ANSWER_MSEC = 500 };

#endif
