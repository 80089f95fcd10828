// The sample maps' surfaces: light-mapped walls and floors, the court's pool, the
// tower's mist and the flare of its lamp. Textures are written at build time by
// mktextures (tools/mkmap/mkmap_textures.cpp).

textures/mkmap/wall
{
	{
		map $lightmap
		rgbGen identity
	}
	{
		map textures/mkmap/wall.tga
		blendFunc filter
		rgbGen identity
	}
}

textures/brinefold/floor
{
	surfaceparm metalsteps
	{
		map $lightmap
		rgbGen identity
	}
	{
		map textures/brinefold/floor.tga
		blendFunc filter
		rgbGen identity
	}
}

textures/brinefold/water
{
	surfaceparm water
	surfaceparm trans
	cull disable
	{
		map textures/brinefold/water.tga
		blendFunc add
		rgbGen vertex
		tcMod scroll 0.04 0.02
	}
}

textures/brinefold/mist
{
	surfaceparm fog
	surfaceparm trans
	surfaceparm nonsolid
	surfaceparm nolightmap
	fogparms ( 0.55 0.6 0.65 ) 160
}

textures/brinefold/flare
{
	{
		map textures/brinefold/flare.tga
		blendFunc add
		rgbGen vertex
	}
}
