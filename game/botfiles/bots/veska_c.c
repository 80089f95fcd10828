// Veska: a good shot who talks a fair amount.
// Entries: 0 name, 1 gender, 2 chat file, 3 chat name, 4 item weights,
// 5 weapon weights, 6 aim (0 to 1), 7 chattiness (0 to 1).

skill 1
{
  0 "Veska"
  1 "female"
  2 "bots/veska_t.c"
  3 "veska"
  4 "bots/veska_i.c"
  5 "bots/veska_w.c"
  6 0.3
  7 0.3
}

skill 4
{
  0 "Veska"
  1 "female"
  2 "bots/veska_t.c"
  3 "veska"
  4 "bots/veska_i.c"
  5 "bots/veska_w.c"
  6 0.7
  7 0.4
}

skill 5
{
  0 "Veska"
  1 "female"
  2 "bots/veska_t.c"
  3 "veska"
  4 "bots/veska_i.c"
  5 "bots/veska_w.c"
  6 0.85
  7 0.5
}
