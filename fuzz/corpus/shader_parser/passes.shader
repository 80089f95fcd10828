a { { map $whiteimage rgbGen identity } { map $whiteimage blendfunc add rgbGen identity } }
b { { map $whiteimage } { map $whiteimage } { map $whiteimage } { map $whiteimage } { map $whiteimage } { map $whiteimage } { map $whiteimage } { map $whiteimage } { map $whiteimage } }
c { sort 99 polygonOffset entityMergable nopicmip nomipmaps clampTime 3 { clampmap $whiteimage rgbGen const ( 2 nan -1 ) alphaGen const 7 } }
