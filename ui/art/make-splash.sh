#!/bin/sh
# Draws the splash picture (800 x 641) with ImageMagick. Run it from anywhere;
# it writes splash.png next to itself. The picture is committed, so a build
# does not need ImageMagick.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/splash.png"

W=800
H=641

convert -size ${W}x${H} gradient:'#0b2a4a-#1d6a96' \
  -fill none -stroke '#ffffff18' -strokewidth 1 \
  -draw "path 'M 0,80 L 800,80 M 0,160 L 800,160 M 0,240 L 800,240 M 0,320 L 800,320 M 0,400 L 800,400 M 0,480 L 800,480 M 0,560 L 800,560'" \
  -draw "path 'M 100,0 L 100,641 M 200,0 L 200,641 M 300,0 L 300,641 M 400,0 L 400,641 M 500,0 L 500,641 M 600,0 L 600,641 M 700,0 L 700,641'" \
  -stroke '#ffb040' -strokewidth 3 \
  -draw "line 40,600 100,585" -draw "line 100,585 160,592" -draw "line 160,592 220,612" -draw "line 220,612 280,600" -draw "line 280,600 340,578" -draw "line 340,578 400,565" -draw "line 400,565 460,570" -draw "line 460,570 520,588" -draw "line 520,588 580,594" -draw "line 580,594 640,578" -draw "line 640,578 700,560" -draw "line 700,560 770,552" \
  -stroke '#ffffff' -strokewidth 2 -fill '#e8eef4' \
  -draw "roundrectangle 430,230 740,490 18,18" \
  -fill '#2b3e52' -stroke none \
  -draw "rectangle 450,250 720,310" \
  -fill '#3fd07a' -draw "circle 470,280 478,280" \
  -fill '#f0c030' -draw "circle 500,280 508,280" \
  -fill '#9fb3c6' \
  -draw "rectangle 450,440 480,474" -draw "rectangle 500,440 530,474" \
  -draw "rectangle 550,440 580,474" -draw "rectangle 600,440 630,474" \
  -draw "rectangle 650,440 680,474" -draw "rectangle 690,440 720,474" \
  -fill '#1d6a96' -stroke none \
  -draw "roundrectangle 450,330 510,420 8,8" -draw "roundrectangle 520,330 580,420 8,8" \
  -draw "roundrectangle 590,330 650,420 8,8" -draw "roundrectangle 660,330 720,420 8,8" \
  -fill white -stroke white -strokewidth 8 -draw "line 150,160 150,380" \
  -stroke none -fill '#e04040' -draw "circle 150,410 150,382" \
  -draw "rectangle 146,250 154,400" \
  -fill white -stroke white -strokewidth 2 \
  -draw "line 165,180 180,180" -draw "line 165,220 180,220" -draw "line 165,260 180,260" \
  -draw "line 165,300 180,300" -draw "line 165,340 180,340" \
  -stroke none -fill white \
  -font DejaVu-Sans-Bold -pointsize 72 -annotate +230+110 'KD7263' \
  -font Noto-Sans-CJK-SC -pointsize 30 -annotate +232+160 '四通道温度变送模块' \
  -font DejaVu-Sans -pointsize 20 -fill '#cfe3f2' -annotate +234+196 'Modbus RTU  ·  RS-485' \
  -fill white -font DejaVu-Sans-Bold -pointsize 16 \
  -annotate +463+382 'CH1' -annotate +533+382 'CH2' -annotate +603+382 'CH3' -annotate +673+382 'CH4' \
  -fill '#cfe3f2' -font Noto-Sans-CJK-SC -pointsize 22 -annotate +230+520 '配置  ·  读取  ·  测试' \
  -strip PNG24:"$out"

echo "wrote $out"
