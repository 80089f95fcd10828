// How much Veska wants each item: by the game's inventory numbers
// (1 health, 2 armour, 4 riveter, 5 harpoon), more when short of it.

weight "item_tonic"
{
  switch(1)
  {
    case 30: return balance(100, 80, 120);
    case 80: return balance(50, 40, 60);
    default: return 5;
  }
}

weight "item_plating"
{
  switch(2)
  {
    case 25: return balance(40, 30, 50);
    case 75: return 20;
    default: return 5;
  }
}

weight "weapon_riveter"
{
  switch(4)
  {
    case 1: return balance(70, 60, 80);
    default: return 2;
  }
}

weight "weapon_harpoon"
{
  switch(5)
  {
    case 1: return balance(60, 50, 70);
    default: return 2;
  }
}
