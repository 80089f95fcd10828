sky/dusk
{
	surfaceparm sky
	k3map_sun 1 0.9 0.8 120 30 60
	skyparms env/dusk 256 -
	cull none
}
fog/green
{
	surfaceparm fog
	fogParms ( 0.1 0.6 0.2 ) 400
}
