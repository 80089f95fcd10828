// How the bots read a chat line: "NAME: TEXT". Type 1 is a chat line.

1
{
  0, ": ", 1 = (1, 0);
}
