textures/wall
{
	surfaceparm nomarks
	{
		map $lightmap
		rgbGen identity
	}
	{
		map textures/wall.tga
		blendfunc filter
		rgbGen identity
	}
}
