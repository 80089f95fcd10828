// What Stray says on its own. Variable 0 is the other player's name, 1 its own.

chat "default"
{
  type "game_enter"
  {
      "Stray reporting in.";
      greeting, ", anyone about?";
  }
  type "kill"
  {
      "Got you, ", 0, ".";
      0, ", ", taunt, ".";
  }
}
