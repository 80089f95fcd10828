/* The scoreboard's side of the server game: every player's name in its own
 * configuration string, and the list of scores sent to a client that asks. */
#include "game.h"
#include "../shared/scoreboard.h"

/* The name without the characters an info string or a command line would take for
 * its own ("\", ";", '"'). */
void G_SetPlayerConfigString(int clientNum) {
  if (clientNum < 0 || clientNum >= MAX_CLIENTS) return;
  char text[48] = "\\n\\";
  int at = G_Strlen(text);
  for (const char* c = g_clients[clientNum].name; *c && at < (int)sizeof(text) - 1; c++) {
    if (*c == '\\' || *c == ';' || *c == '"') continue;
    text[at++] = *c;
  }
  text[at] = 0;
  trap_SetConfigstring(CS_PLAYERS + clientNum, text);
}

void G_ClearPlayerConfigString(int clientNum) {
  if (clientNum < 0 || clientNum >= MAX_CLIENTS) return;
  trap_SetConfigstring(CS_PLAYERS + clientNum, "");
}

/* The engine puts the measured ping into the first of the player state's module
 * words; bots have none. */
static int pingOf(const gclient_t* client) {
  const int ping = client->ps.moduleWords[0];
  if (ping < 0) return 0;
  return ping > 999 ? 999 : ping;
}

void G_SendScores(int clientNum) {
  if (clientNum < 0 || clientNum >= MAX_CLIENTS) return;
  gclient_t* asker = &g_clients[clientNum];
  const int now = G_LevelTime();
  /* A client that asks every frame gets an answer no more often than this. */
  if (asker->scoresSentAt != 0 && now - asker->scoresSentAt < SCORES_ANSWER_MSEC && now >= asker->scoresSentAt) return;
  asker->scoresSentAt = now != 0 ? now : 1;

  /* Every entry is at most four numbers of four characters and their spaces: 64
   * players fit well inside one command. */
  char entries[1000] = "";
  int count = 0;
  for (int i = 0; i < MAX_CLIENTS; i++) {
    const gclient_t* client = &g_clients[i];
    if (!client->connected) continue;
    char entry[48] = " ";
    G_AppendInt(entry, sizeof(entry), i);
    G_Strcat(entry, sizeof(entry), " ");
    G_AppendInt(entry, sizeof(entry), client->ps.persistant[0]);
    G_Strcat(entry, sizeof(entry), " ");
    G_AppendInt(entry, sizeof(entry), pingOf(client));
    G_Strcat(entry, sizeof(entry), " ");
    const int played = now - client->enterTime;
    G_AppendInt(entry, sizeof(entry), played > 0 ? played / 60000 : 0);
    if (G_Strlen(entries) + G_Strlen(entry) >= (int)sizeof(entries)) break;
    G_Strcat(entries, sizeof(entries), entry);
    count++;
  }
  char command[1024] = "scores ";
  G_AppendInt(command, sizeof(command), count);
  G_Strcat(command, sizeof(command), entries);
  trap_SendServerCommand(clientNum, command);
}
