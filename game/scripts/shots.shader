// The shots of the sample game: the line a shot leaves from the muzzle to where it
// stopped, and the flash where it struck, both glowing over what lies behind.

sprites/kagame/shotline
{
	cull none
	{
		map $whiteimage
		blendFunc add
		rgbGen vertex
	}
}

sprites/kagame/flash
{
	cull none
	{
		map $whiteimage
		blendFunc add
		rgbGen entity
	}
}
