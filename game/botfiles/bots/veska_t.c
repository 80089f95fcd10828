// What Veska says on its own. Variable 0 is the other player's name, 1 its own.

chat "veska"
{
  type "game_enter"
  {
      "Veska is here. Keep your heads down.";
      greeting, ". Who wants the first shot?";
  }
  type "kill"
  {
      "Clean hit, ", 0, ".";
      "Stay down, ", 0, ", ", taunt, ".";
  }
}
