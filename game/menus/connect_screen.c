/* The connection screen: where the client is connecting to, how far it got, and the
 * last message the server sent (a refusal says why). Drawn over the backdrop while
 * connecting, and over the loading view (the overlay) once the level loads. */
#include "menus.h"

static menuClientState_t client;

static const char *stageText(int state) {
  switch (state) {
    case CA_CONNECTING:
      return "Awaiting an answer";
    case CA_CHALLENGING:
      return "Awaiting the connection";
    case CA_CONNECTED:
      return "Awaiting the game state";
    case CA_LOADING:
      return "Loading the level";
    case CA_PRIMED:
      return "Awaiting the first snapshot";
    default:
      return "";
  }
}

void Connect_Draw(int overlay) {
  char line[96];
  trap_GetClientState(&client);
  if (!overlay) Draw_Backdrop();
  Draw_Box(40, 160, 560, 160, colorPanel);
  Text_Copy(line, "Connecting to ", sizeof(line));
  Text_Append(line, client.serverText, sizeof(line));
  Draw_CenteredText(180, 16, line, colorWhite);
  Text_Copy(line, stageText(client.connectionState), sizeof(line));
  /* Before the server answers, each try counts. */
  if (client.connectionState == CA_CONNECTING || client.connectionState == CA_CHALLENGING) {
    Text_Append(line, "... ", sizeof(line));
    Text_AppendInteger(line, client.connectAttempts, sizeof(line));
  }
  Draw_CenteredText(220, 16, line, colorHighlight);
  if (client.serverMessage[0]) {
    Text_Copy(line, client.serverMessage, sizeof(line));
    Draw_CenteredText(260, 8, line, colorDim);
  }
}
