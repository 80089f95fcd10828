// The sample game's weapons for its bots: each fires one straight, instant shot, so
// the projectiles only carry the damage. Numbers are the game's weapon numbers.

projectileinfo { name "nail" damage 12 }
projectileinfo { name "rivet" damage 7 }
projectileinfo { name "barb" damage 55 }

weaponinfo
{
  number 1
  name "Nailer"
  projectile "nail"
  numprojectiles 1
  reload 0.5
}

weaponinfo
{
  number 2
  name "Riveter"
  projectile "rivet"
  numprojectiles 1
  reload 0.12
}

weaponinfo
{
  number 3
  name "Harpoon"
  projectile "barb"
  numprojectiles 1
  reload 1.2
}
