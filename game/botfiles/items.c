// The sample game's items as its bots know them. The model index is the one the
// game gives each item's entity; the library matches entities to items by it.

iteminfo "item_tonic"
{
  name "Tonic"
  model "models/kagame/tonic"
  modelindex 1
  type 1
  index 1
  respawntime 20.0
  mins {-15, -15, -15}
  maxs {15, 15, 15}
}

iteminfo "item_plating"
{
  name "Plating"
  model "models/kagame/plating"
  modelindex 2
  type 2
  index 2
  respawntime 25.0
  mins {-15, -15, -15}
  maxs {15, 15, 15}
}

iteminfo "weapon_riveter"
{
  name "Riveter"
  model "models/kagame/riveter"
  modelindex 3
  type 3
  index 3
  respawntime 15.0
  mins {-15, -15, -15}
  maxs {15, 15, 15}
}

iteminfo "weapon_harpoon"
{
  name "Harpoon"
  model "models/kagame/harpoon"
  modelindex 4
  type 3
  index 4
  respawntime 15.0
  mins {-15, -15, -15}
  maxs {15, 15, 15}
}
