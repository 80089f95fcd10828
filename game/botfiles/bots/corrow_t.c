// What Corrow says on its own. Variable 0 is the other player's name, 1 its own.

chat "corrow"
{
  type "game_enter"
  {
      "Corrow, reporting for the drubbing.";
      greeting, ". Where is the plating?";
  }
  type "kill"
  {
      "Sorry, ", 0, ", nothing personal.";
      0, ", ", taunt, ".";
  }
}
