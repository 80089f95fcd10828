// What Pell says on its own. Variable 0 is the other player's name, 1 its own.

chat "pell"
{
  type "game_enter"
  {
      "Pell arrives. Pell is ready.";
      greeting, " from Pell.";
  }
  type "kill"
  {
      "Pell got ", 0, "!";
      "Ha, ", 0, ", ", taunt, "!";
      "Another one for Pell.";
  }
}
