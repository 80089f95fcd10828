// Replies to what other players say.

[ "hello" ] = 5
{
  "Hello yourself.";
  greeting, ".";
}

[ "brine", name ] = 3
{
  "The brine gets everywhere.";
  "Salt in the boots again.";
}
