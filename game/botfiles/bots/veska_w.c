// Which weapon Veska fights with: a weapon not carried (inventory 4
// riveter, 5 harpoon) weighs nothing.

weight "Nailer" { return 10; }

weight "Riveter"
{
  switch(4)
  {
    case 1: return 0;
    default: return 60;
  }
}

weight "Harpoon"
{
  switch(5)
  {
    case 1: return 0;
    default: return 40;
  }
}
