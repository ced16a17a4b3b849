<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>kd::CalibrationPanel</name>
    <message>
        <source>校准</source>
        <translation>Calibrate</translation>
    </message>
    <message>
        <source>CH%1</source>
        <translation>CH%1</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channels</translation>
    </message>
    <message>
        <source> ℃</source>
        <translation> ℃</translation>
    </message>
    <message>
        <source>参考温度</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>容差</source>
        <translation>Tolerance</translation>
    </message>
    <message>
        <source>稳定判据</source>
        <translation>Settled when</translation>
    </message>
    <message>
        <source>步骤</source>
        <translation>Step</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>修正</source>
        <translation>Correction</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>开始校准</source>
        <translation>Start calibration</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>导出证书</source>
        <translation>Export certificate</translation>
    </message>
    <message>
        <source>正在取消…</source>
        <translation>Cancelling…</translation>
    </message>
    <message>
        <source>请选择至少一个通道</source>
        <translation>Choose at least one channel</translation>
    </message>
    <message>
        <source>串口未打开, 无法校准</source>
        <translation>The port is not open: cannot calibrate</translation>
    </message>
    <message>
        <source>读取偏移</source>
        <translation>Reading the offset</translation>
    </message>
    <message>
        <source>校准中</source>
        <translation>Calibrating</translation>
    </message>
    <message>
        <source>%1 ℃</source>
        <translation>%1 ℃</translation>
    </message>
    <message>
        <source>≈ %1</source>
        <translation>≈ %1</translation>
    </message>
    <message>
        <source>稳定</source>
        <translation>Settled</translation>
    </message>
    <message>
        <source>修正值超出上限, 未写入</source>
        <translation>Correction beyond the limit, nothing written</translation>
    </message>
    <message>
        <source>写入偏移 %1</source>
        <translation>Writing offset %1</translation>
    </message>
    <message>
        <source>已读回 %1</source>
        <translation>Read back %1</translation>
    </message>
    <message>
        <source>再次等待稳定</source>
        <translation>Waiting to settle again</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>Pass</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Aborted</translation>
    </message>
    <message>
        <source>, </source>
        <translation>, </translation>
    </message>
    <message>
        <source>模块的偏移未知, 请读取确认</source>
        <translation>the module&apos;s offset is not known, read it to check</translation>
    </message>
    <message>
        <source>模块保持新偏移 %1</source>
        <translation>the module holds the new offset %1</translation>
    </message>
    <message>
        <source>模块保持原偏移 %1</source>
        <translation>the module holds its old offset %1</translation>
    </message>
    <message>
        <source>模块的偏移为 %1</source>
        <translation>the module&apos;s offset is %1</translation>
    </message>
    <message>
        <source>修正值超出上限</source>
        <translation>correction beyond the limit</translation>
    </message>
    <message>
        <source>未能稳定</source>
        <translation>never settled</translation>
    </message>
    <message>
        <source>写入后未能再次稳定</source>
        <translation>did not settle again after the write</translation>
    </message>
    <message>
        <source>模块未应用写入的偏移</source>
        <translation>the module does not apply the offset written</translation>
    </message>
    <message>
        <source>修正后超出容差</source>
        <translation>outside the tolerance after the correction</translation>
    </message>
    <message>
        <source>读回的偏移与写入的不同</source>
        <translation>the offset read back differs from the one written</translation>
    </message>
    <message>
        <source>采集已停止或串口已断开</source>
        <translation>sampling stopped or the port went away</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>CH%1 %2</source>
        <translation>CH%1 %2</translation>
    </message>
    <message>
        <source>校准合格</source>
        <translation>Calibration passed</translation>
    </message>
    <message>
        <source>校准已取消</source>
        <translation>Calibration cancelled</translation>
    </message>
    <message>
        <source>校准未通过</source>
        <translation>Calibration failed</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>; </source>
        <translation>; </translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
    <message>
        <source>无法写入证书: %1</source>
        <translation>Cannot write the certificate: %1</translation>
    </message>
    <message>
        <source>证书已保存: %1</source>
        <translation>Certificate saved: %1</translation>
    </message>
    <message>
        <source>在时限内没有读数</source>
        <translation>no reading within the time limit</translation>
    </message>
    <message>
        <source>写入偏移失败</source>
        <translation>writing the offset failed</translation>
    </message>
    <message>
        <source>正在保存记录…</source>
        <translation>Keeping the record…</translation>
    </message>
    <message>
        <source>标准差</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>斜率</source>
        <translation>Slope</translation>
    </message>
    <message>
        <source>%1 秒内标准差不超过 %2 ℃、斜率不超过 %3 ℃/分 (实时曲线的稳定判据), 时限 %4 秒, 容差 %5 ℃</source>
        <translation>SD at most %2 ℃ and slope at most %3 ℃/min over %1 s (the live view&apos;s criterion), time limit %4 s, tolerance %5 ℃</translation>
    </message>
    <message>
        <source>再次等待稳定 %1 / %2 秒</source>
        <translation>Settling again %1 / %2 s</translation>
    </message>
    <message>
        <source>等待稳定 %1 / %2 秒</source>
        <translation>Settling %1 / %2 s</translation>
    </message>
    <message>
        <source>%1 ℃/分</source>
        <translation>%1 ℃/min</translation>
    </message>
    <message>
        <source>读数未到达校准点</source>
        <translation>the reading never came to the point</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>客户</source>
        <translation>Customer</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial no.</translation>
    </message>
    <message>
        <source>模块标签上的序列号</source>
        <translation>as on the module&apos;s label</translation>
    </message>
    <message>
        <source>参考标准</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>型号与编号</source>
        <translation>model and number</translation>
    </message>
    <message>
        <source>参考证书编号</source>
        <translation>Its certificate</translation>
    </message>
    <message>
        <source>有效期至</source>
        <translation>Due</translation>
    </message>
    <message>
        <source>YYYY-MM-DD</source>
        <translation>YYYY-MM-DD</translation>
    </message>
    <message>
        <source>允许使用过期的参考标准 (记录中注明)</source>
        <translation>Allow a reference past its due date (the record says so)</translation>
    </message>
    <message>
        <source>环境温度 ℃</source>
        <translation>Ambient ℃</translation>
    </message>
    <message>
        <source>相对湿度 %</source>
        <translation>Humidity %</translation>
    </message>
    <message>
        <source>有效期请按 YYYY-MM-DD 填写</source>
        <translation>Give the due date as YYYY-MM-DD</translation>
    </message>
    <message>
        <source>参考标准已于 %1 到期, 未开始校准: 请先校准参考标准, 或勾选允许使用过期的参考标准</source>
        <translation>The reference was due on %1: not started. Have it calibrated, or allow a reference past its due date</translation>
    </message>
    <message>
        <source>请填写操作员</source>
        <translation>Enter the operator</translation>
    </message>
    <message>
        <source>如 0,50,100; 空: 只校准参考温度一点</source>
        <translation>e.g. 0,50,100; empty: the reference temperature only</translation>
    </message>
    <message>
        <source>校准点</source>
        <translation>Points</translation>
    </message>
    <message>
        <source>调整于</source>
        <translation>Adjust at</translation>
    </message>
    <message>
        <source>参考的扩展不确定度 U</source>
        <translation>Reference&apos;s expanded uncertainty U</translation>
    </message>
    <message>
        <source>包含因子 k</source>
        <translation>Coverage factor k</translation>
    </message>
    <message>
        <source>参考的漂移</source>
        <translation>Reference&apos;s drift</translation>
    </message>
    <message>
        <source>简单接受 (误差在容差内)</source>
        <translation>Simple acceptance (error within the tolerance)</translation>
    </message>
    <message>
        <source>保护带 = U (有条件合格/不合格)</source>
        <translation>Guard band = U (conditional pass/fail)</translation>
    </message>
    <message>
        <source>判定规则</source>
        <translation>Decision rule</translation>
    </message>
    <message>
        <source>校准前</source>
        <translation>As found</translation>
    </message>
    <message>
        <source>误差</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>校准后</source>
        <translation>As left</translation>
    </message>
    <message>
        <source>U (k=2)</source>
        <translation>U (k=2)</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>各点误差的平均值</source>
        <translation>The mean error of the points</translation>
    </message>
    <message>
        <source>在 %1 ℃</source>
        <translation>At %1 ℃</translation>
    </message>
    <message>
        <source>校准点请填写以逗号分隔的温度 (℃), 如 0,50,100</source>
        <translation>Enter the points as temperatures (℃) with commas between, e.g. 0,50,100</translation>
    </message>
    <message>
        <source>请选择调整于哪个校准点, 或各点误差的平均值</source>
        <translation>Choose the point to adjust at, or the mean error of the points</translation>
    </message>
    <message>
        <source>第 %1/%2 点 校准前</source>
        <translation>point %1/%2 as found</translation>
    </message>
    <message>
        <source>第 %1/%2 点 校准后</source>
        <translation>point %1/%2 as left</translation>
    </message>
    <message>
        <source>请将参考调到 %1 ℃ (%2), 然后按“确认”</source>
        <translation>Bring the reference to %1 ℃ (%2), then press “Confirm”</translation>
    </message>
    <message>
        <source>%1 ℃, %2</source>
        <translation>%1 ℃, %2</translation>
    </message>
    <message>
        <source>%1: 已确认, 等待稳定</source>
        <translation>%1: confirmed, waiting to settle</translation>
    </message>
    <message>
        <source>修正 %1 (在 %2 调整)</source>
        <translation>Correction %1 (adjusted at %2)</translation>
    </message>
    <message>
        <source>修正 %1 (按各点误差的平均值调整)</source>
        <translation>Correction %1 (adjusted by the mean error of the points)</translation>
    </message>
    <message>
        <source>%1: 等待稳定 %2 / %3 秒</source>
        <translation>%1: waiting to settle %2 / %3 s</translation>
    </message>
    <message>
        <source>%1: 稳定</source>
        <translation>%1: settled</translation>
    </message>
    <message>
        <source>有条件合格</source>
        <translation>Conditional pass</translation>
    </message>
    <message>
        <source>有条件不合格</source>
        <translation>Conditional fail</translation>
    </message>
    <message>
        <source>正在读取登记的参考标准…</source>
        <translation>Reading the registered references…</translation>
    </message>
    <message>
        <source>%1  %2  有效期至 %3</source>
        <translation>%1  %2  due %3</translation>
    </message>
    <message>
        <source> (已过期)</source>
        <translation> (expired)</translation>
    </message>
    <message>
        <source>无法读取登记的参考标准: %1</source>
        <translation>Cannot read the registered references: %1</translation>
    </message>
    <message>
        <source>记录库中没有登记的参考标准 (kd7263ctl references add)</source>
        <translation>No reference is registered in the record store (kd7263ctl references add)</translation>
    </message>
    <message>
        <source>不用登记的参考标准 (下面填写)</source>
        <translation>None from the register (enter it below)</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>登记的参考标准</source>
        <translation>Registered reference</translation>
    </message>
</context>
<context>
    <name>kd::FindWindow</name>
    <message>
        <source>查找模块</source>
        <translation>Find module</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>找出全部模块</source>
        <translation>Every module</translation>
    </message>
    <message>
        <source>每个串口都试遍所有波特率, 不在找到第一个模块时停下</source>
        <translation>Try every rate on every port instead of stopping at the first module</translation>
    </message>
    <message>
        <source>所有校验和停止位</source>
        <translation>Every parity and stop bits</translation>
    </message>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>格式</source>
        <translation>Framing</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>模块自报的设置</source>
        <translation>The module says</translation>
    </message>
    <message>
        <source>填入主窗口</source>
        <translation>Use in the main window</translation>
    </message>
    <message>
        <source>把所选模块的串口、波特率、格式和站地址填入主窗口 (也可双击一行)</source>
        <translation>Put the chosen module&apos;s port, rate, framing and station into the main window (or double-click a row)</translation>
    </message>
    <message>
        <source>全部串口</source>
        <translation>Every port</translation>
    </message>
    <message>
        <source>请先在主窗口关闭串口: 查找要自己打开串口</source>
        <translation>Close the port in the main window first: a find opens the ports itself</translation>
    </message>
    <message>
        <source>没有可查找的串口</source>
        <translation>No port to search</translation>
    </message>
    <message>
        <source>正在查找…</source>
        <translation>Searching…</translation>
    </message>
    <message>
        <source>%1: 没有设备 %2</source>
        <translation>%1: no device at %2</translation>
    </message>
    <message>
        <source>%1: %2 已被其他程序占用</source>
        <translation>%1: %2 is held by another program</translation>
    </message>
    <message>
        <source>%1: 没有权限打开 %2。请把当前用户加入 dialout 组: %3, 然后注销并重新登录</source>
        <translation>%1: no permission to open %2. Add your user to the dialout group: %3, then log out and in again</translation>
    </message>
    <message>
        <source>%1: 无法打开 %2</source>
        <translation>%1: cannot open %2</translation>
    </message>
    <message>
        <source>%1: 串口已断开</source>
        <translation>%1: the port went away</translation>
    </message>
    <message>
        <source>%1: 站地址 %2 在 %3 应答</source>
        <translation>%1: station %2 answers at %3</translation>
    </message>
    <message>
        <source>%1: 模块自报的设置是 %2, 但在 %3 应答</source>
        <translation>%1: the module says it runs at %2, but answered at %3</translation>
    </message>
    <message>
        <source>%1: 站地址 %2 在 %3 应答, 但不肯告知其设置 (%4)</source>
        <translation>%1: station %2 answers at %3 but refuses to tell its settings (%4)</translation>
    </message>
    <message>
        <source>%1: 在 %2 收到损坏的应答, 像是几个模块同时应答: 逐个询问站地址</source>
        <translation>%1: damaged replies at %2, as when several modules answer at once: asking each station</translation>
    </message>
    <message>
        <source>%1: 站地址 %2 上不止一个模块 (地址重复)</source>
        <translation>%1: more than one module at station %2 (shared address)</translation>
    </message>
    <message>
        <source>%1: 在 %2 没有站地址单独应答</source>
        <translation>%1: no station answered alone at %2</translation>
    </message>
    <message>
        <source>%1: 在 %2 的应答未能确认 (可能是迟到的应答)</source>
        <translation>%1: a reply at %2 went unconfirmed (a late answer?)</translation>
    </message>
    <message>
        <source>%1: 无应答</source>
        <translation>%1: no answer</translation>
    </message>
    <message>
        <source>已取消, 找到 %1 个模块</source>
        <translation>Cancelled, %1 module(s) found</translation>
    </message>
    <message>
        <source>找到 %1 个模块</source>
        <translation>%1 module(s) found</translation>
    </message>
    <message>
        <source>没有权限打开串口。请把当前用户加入 dialout 组: %1, 然后注销并重新登录</source>
        <translation>No permission to open the ports. Add your user to the dialout group: %1, then log out and in again</translation>
    </message>
    <message>
        <source>没有找到模块</source>
        <translation>No module found</translation>
    </message>
    <message>
        <source>; %1 个站地址上不止一个模块</source>
        <translation>; more than one module at %1 station(s)</translation>
    </message>
    <message>
        <source>无法填入主窗口: 请先关闭主窗口的串口</source>
        <translation>Cannot fill the main window: close its port first</translation>
    </message>
    <message>
        <source>已填入主窗口: %1, %2, 站地址 %3</source>
        <translation>Put into the main window: %1, %2, station %3</translation>
    </message>
    <message>
        <source>%1: 在 %2 的探询收到迟到的应答: 回到该速率重试, 允许模块 %3 ms</source>
        <translation>%1: a late answer to the probe at %2: going back to it, allowing the module %3 ms</translation>
    </message>
</context>
<context>
    <name>kd::HelpWindows</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>%1 (共享数据库)</source>
        <translation>%1 (shared database)</translation>
    </message>
    <message>
        <source>KD7263 调试软件
版本: %1
设置文件: %2
记录存放: %3</source>
        <translation>KD7263 Setup Tool
Version: %1
Settings file: %2
Records kept in: %3</translation>
    </message>
    <message>
        <source>入门

1. 在 &quot;通迅口&quot; 选择串口 (例如 COM1) 和波特率 (例如 9600), 按 &quot;打开&quot;;
2. 在 &quot;通道选择&quot; 选择 CH1;
3. 在 &quot;实时温度(℃)&quot; 按 &quot;读取&quot;: 温度显示出来, 下方的监视框显示十六进制的请求和应答。

站地址框开始是 0, 即广播地址, 每个模块都会应答。
不知道模块的串口、波特率或站地址时, 用 &quot;工具&quot; 菜单的 &quot;查找模块…&quot;。
打开串口需要权限: 请把当前用户加入 dialout 组 (sudo usermod -aG dialout $USER), 然后注销并重新登录。</source>
        <translation>First steps

1. In &quot;Port&quot; pick the serial port (for example COM1) and the baud rate (for example 9600), and press &quot;Open&quot;;
2. in &quot;Channel&quot; pick CH1;
3. press &quot;Read&quot; in &quot;Temperature (℃)&quot;: the temperature appears, and the monitor below shows the request and the reply in hex.

The station box starts at 0, the broadcast address, which every module answers.
When the module&apos;s port, rate or station is not known, use &quot;Find module…&quot; in the &quot;Tools&quot; menu.
Opening a serial port needs permission: add your user to the dialout group (sudo usermod -aG dialout $USER), then log out and in again.</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>入门</source>
        <translation>First steps</translation>
    </message>
</context>
<context>
    <name>kd::LeasedLink</name>
    <message>
        <source>没有权限打开 %1。请把当前用户加入 dialout 组: %2, 然后注销并重新登录</source>
        <translation>No permission to open %1. Add your user to the dialout group: %2, then log out and in again</translation>
    </message>
    <message>
        <source>%1 已被其他程序占用, 请先关闭占用它的程序</source>
        <translation>%1 is in use by another program; close that program first</translation>
    </message>
    <message>
        <source>%1 已断开, 设备可能已被拔出</source>
        <translation>%1 is gone; the device may have been unplugged</translation>
    </message>
    <message>
        <source>无法打开 %1</source>
        <translation>Cannot open %1</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>站地址 %1 无应答, 请检查波特率和站地址</source>
        <translation>No reply from station %1: check the rate and the station</translation>
    </message>
</context>
<context>
    <name>kd::LivePlot</name>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>温度 (℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>%1 ℃</source>
        <translation>%1 ℃</translation>
    </message>
    <message>
        <source>断线</source>
        <translation>broken</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>disabled</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>模块</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>CH%1</source>
        <translation>CH%1</translation>
    </message>
</context>
<context>
    <name>kd::LiveView</name>
    <message>
        <source>1 分钟</source>
        <translation>1 minute</translation>
    </message>
    <message>
        <source>10 分钟</source>
        <translation>10 minutes</translation>
    </message>
    <message>
        <source>1 小时</source>
        <translation>1 hour</translation>
    </message>
    <message>
        <source>6 小时</source>
        <translation>6 hours</translation>
    </message>
    <message>
        <source>24 小时</source>
        <translation>24 hours</translation>
    </message>
    <message>
        <source>实时曲线</source>
        <translation>Live view</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>0 为广播地址, 线上只能有一个模块</source>
        <translation>0 is the broadcast address: only one module may be on the line</translation>
    </message>
    <message>
        <source>间隔</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>电阻</source>
        <translation>Resistance</translation>
    </message>
    <message>
        <source>每次采集同时读取四个通道的电阻值</source>
        <translation>Read the four channels&apos; resistance with every sample</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>记录</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>每小时新文件</source>
        <translation>New file each hour</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Save picture</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Save data</translation>
    </message>
    <message>
        <source>显示范围</source>
        <translation>Span</translation>
    </message>
    <message>
        <source>自动缩放</source>
        <translation>Autoscale</translation>
    </message>
    <message>
        <source>最低</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>最高</source>
        <translation>High</translation>
    </message>
    <message>
        <source>稳定判据: 时间</source>
        <translation>Settled when, over</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>最新</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>最小</source>
        <translation>Min</translation>
    </message>
    <message>
        <source>最大</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>平均</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>标准差</source>
        <translation>Std dev</translation>
    </message>
    <message>
        <source>稳定</source>
        <translation>Settled</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在读取模块信息…</source>
        <translation>Reading the module…</translation>
    </message>
    <message>
        <source>采集中</source>
        <translation>Sampling</translation>
    </message>
    <message>
        <source>记录到文件</source>
        <translation>Log to file</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>串口未打开</source>
        <translation>The port is not open</translation>
    </message>
    <message>
        <source>串口已关闭, 采集已停止</source>
        <translation>The port was closed; sampling stopped</translation>
    </message>
    <message>
        <source>串口已断开, 采集已停止</source>
        <translation>The port is gone; sampling stopped</translation>
    </message>
    <message>
        <source>实际 %1 ms</source>
        <translation>actual %1 ms</translation>
    </message>
    <message>
        <source> (此波特率下最短)</source>
        <translation> (the shortest at this rate)</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>样本 %1  无应答 %2</source>
        <translation>Samples %1  no reply %2</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG pictures (*.png)</translation>
    </message>
    <message>
        <source>无法保存图片:
%1</source>
        <translation>Cannot save the picture:
%1</translation>
    </message>
    <message>
        <source>无法导出数据:
%1</source>
        <translation>Cannot save the data:
%1</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source> ℃</source>
        <translation> ℃</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>CH%1 %2</source>
        <translation>CH%1 %2</translation>
    </message>
    <message>
        <source>无法写入记录文件: %1</source>
        <translation>Cannot write the log file: %1</translation>
    </message>
    <message>
        <source>记录文件写入失败, 采集继续, 样本保存在内存中: %1</source>
        <translation>Cannot write the log file; sampling goes on and the samples are kept in memory: %1</translation>
    </message>
    <message>
        <source>记录文件已被删除, 已重新创建: %1</source>
        <translation>The log file was removed and has been made afresh: %1</translation>
    </message>
    <message numerus="yes">
        <source>记录已恢复, %n 行未写入 (文件中已注明)</source>
        <translation>
            <numerusform>Logging again; %n row was not written (marked in the file)</numerusform>
            <numerusform>Logging again; %n rows were not written (marked in the file)</numerusform>
        </translation>
    </message>
    <message>
        <source> — 连续 %1 次无应答, 请检查波特率和站地址</source>
        <translation> — %1 samples in a row without a reply: check the rate and the station</translation>
    </message>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>未稳定</source>
        <translation>Not settled</translation>
    </message>
    <message>
        <source>KD7263 实时曲线  模块 ID %1  站地址 %2</source>
        <translation>KD7263 live view  module ID %1  station %2</translation>
    </message>
    <message>
        <source>端口 %1  %2 bit/s %3</source>
        <translation>Port %1  %2 bit/s %3</translation>
    </message>
    <message>
        <source>时间范围 %1 至 %2</source>
        <translation>Span %1 to %2</translation>
    </message>
    <message>
        <source>导出时间 %1</source>
        <translation>Exported %1</translation>
    </message>
    <message>
        <source>校准</source>
        <translation>Calibrate</translation>
    </message>
    <message>
        <source> ℃/分</source>
        <translation> ℃/min</translation>
    </message>
    <message>
        <source>标准差 ≤</source>
        <translation>SD ≤</translation>
    </message>
    <message>
        <source>斜率 ≤</source>
        <translation>slope ≤</translation>
    </message>
</context>
<context>
    <name>kd::MonitorBox</name>
    <message>
        <source>… 较早的 %1 行已从监视框删去 (保存监视记录… 可保存全部)</source>
        <translation>… %1 older lines left the monitor (Save monitor log… keeps them all)</translation>
    </message>
</context>
<context>
    <name>kd::MonitorLog</name>
    <message>
        <source>串口打开于 %1</source>
        <translation>Line opened at %1</translation>
    </message>
    <message>
        <source>(最早的 %1 条已删去: 内存中最多保留 %2 条)</source>
        <translation>(the oldest %1 entries were let go: at most %2 are kept in memory)</translation>
    </message>
</context>
<context>
    <name>kd::Operations</name>
    <message>
        <source>站地址必须是 %1 之间的数字(0为广播)</source>
        <translation>Station must be a number %1 (0: broadcast)</translation>
    </message>
    <message>
        <source>偏移值必须是 %1 ~ %2 之间的数字</source>
        <translation>Offset must be a number %1 to %2</translation>
    </message>
    <message>
        <source>K值必须是 %1 之间的数字</source>
        <translation>K must be a number %1</translation>
    </message>
    <message>
        <source>B值必须是 %1 之间的数字</source>
        <translation>B must be a number %1</translation>
    </message>
    <message>
        <source>站地址设置值必须是 %1 之间的数字</source>
        <translation>Station address must be a number %1</translation>
    </message>
    <message>
        <source>请先选择通道</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Select a value first</translation>
    </message>
    <message>
        <source>非法功能</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>slave device failure</translation>
    </message>
    <message>
        <source>异常码</source>
        <translation>exception</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>acknowledge</translation>
    </message>
    <message>
        <source>从站设备忙</source>
        <translation>slave device busy</translation>
    </message>
    <message>
        <source>存储奇偶校验错误</source>
        <translation>memory parity error</translation>
    </message>
    <message>
        <source>网关路径不可用</source>
        <translation>gateway path unavailable</translation>
    </message>
    <message>
        <source>网关目标设备无响应</source>
        <translation>gateway target device failed to respond</translation>
    </message>
    <message>
        <source>网关未能连到模块: %1。请检查模块的电源、接线、站地址和网关的串口设置</source>
        <translation>The gateway did not reach the module: %1. Check the module&apos;s power and wiring, its station and the gateway&apos;s serial settings</translation>
    </message>
    <message>
        <source>模块拒绝了该操作: %1</source>
        <translation>The module refused the operation: %1</translation>
    </message>
</context>
<context>
    <name>kd::ProvisionWindow</name>
    <message>
        <source>查找模块</source>
        <translation>Find the module</translation>
    </message>
    <message>
        <source>读取设置</source>
        <translation>Read its settings</translation>
    </message>
    <message>
        <source>写入设置</source>
        <translation>Write settings</translation>
    </message>
    <message>
        <source>写入通信设置</source>
        <translation>Write communication settings</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>读回核对</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>检查</source>
        <translation>Checks</translation>
    </message>
    <message>
        <source>生产配置</source>
        <translation>Provisioning</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>配方</source>
        <translation>Recipe</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>连续配置 (每做完一个接上下一个模块)</source>
        <translation>Next module (connect the next one after each)</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>选择配方</source>
        <translation>Choose a recipe</translation>
    </message>
    <message>
        <source>JSON 文件 (*.json)</source>
        <translation>JSON files (*.json)</translation>
    </message>
    <message>
        <source>正在取消: 正在进行的一步做完后停止…</source>
        <translation>Cancelling: the step under way finishes first…</translation>
    </message>
    <message>
        <source>请填写操作员</source>
        <translation>Give the operator&apos;s name</translation>
    </message>
    <message>
        <source>操作员的名字不能含控制字符 (换行、制表符等)</source>
        <translation>The operator&apos;s name cannot hold control characters (newline, tab, ...)</translation>
    </message>
    <message>
        <source>配方有误:
%1</source>
        <translation>The recipe is wrong:
%1</translation>
    </message>
    <message>
        <source>生产配置要写入模块: 请在站地址框填入模块的站地址 (1 到 247), 或在配方的 factory 中给出</source>
        <translation>Provisioning writes to the module: put its station (1 to 247) in the station box, or give it in the recipe&apos;s factory</translation>
    </message>
    <message>
        <source>正在配置…</source>
        <translation>Provisioning…</translation>
    </message>
    <message>
        <source>这是刚做完的模块 (ID %1): 请换上下一个模块再按 &quot;开始&quot;</source>
        <translation>This is the module just done (ID %1): connect the next one and press &quot;Start&quot;</translation>
    </message>
    <message>
        <source>(未找到模块)</source>
        <translation>(no module)</translation>
    </message>
    <message>
        <source>模块 %1</source>
        <translation>module %1</translation>
    </message>
    <message>
        <source>合格 %1</source>
        <translation>PASS %1</translation>
    </message>
    <message>
        <source>不合格 %1</source>
        <translation>FAIL %1</translation>
    </message>
    <message>
        <source>中止 %1</source>
        <translation>ABORTED %1</translation>
    </message>
    <message>
        <source>合格 %1, 不合格 %2, 中止 %3。接上下一个模块后按 &quot;开始&quot;</source>
        <translation>%1 passed, %2 failed, %3 aborted. Connect the next module and press &quot;Start&quot;</translation>
    </message>
</context>
<context>
    <name>kd::RecordKeeper</name>
    <message>
        <source>记录已保存: %1</source>
        <translation>Record kept in %1</translation>
    </message>
    <message>
        <source>记录存储不可用 (%1), 记录已存入待同步目录 %2; 存储恢复后运行 kd7263ctl records sync</source>
        <translation>The record store is away (%1): the record waits in the spool %2; run kd7263ctl records sync once the store is back</translation>
    </message>
    <message>
        <source>记录无法保存: %1</source>
        <translation>The record could not be kept: %1</translation>
    </message>
</context>
<context>
    <name>kd::RecordsWindow</name>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>全部类型</source>
        <translation>Every kind</translation>
    </message>
    <message>
        <source>生产配置</source>
        <translation>Provisioning</translation>
    </message>
    <message>
        <source>校准</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>全部结果</source>
        <translation>Every result</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>Pass</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Aborted</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>模块 ID</source>
        <translation>Module ID</translation>
    </message>
    <message>
        <source>自</source>
        <translation>Since</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Kind</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>原因</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>UUID</source>
        <translation>UUID</translation>
    </message>
    <message>
        <source>数量</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>合格率</source>
        <translation>Yield</translation>
    </message>
    <message>
        <source>失败原因</source>
        <translation>Failure reason</translation>
    </message>
    <message>
        <source>次数</source>
        <translation>Times</translation>
    </message>
    <message>
        <source>导出 CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>证书 PDF…</source>
        <translation>Certificate PDF…</translation>
    </message>
    <message>
        <source>模块 ID 应为 0 到 65535 之间的数字, 而不是 &apos;%1&apos;</source>
        <translation>The module ID is a number from 0 to 65535, not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>正在读取 %1…</source>
        <translation>Reading %1…</translation>
    </message>
    <message>
        <source>(未注明)</source>
        <translation>(none given)</translation>
    </message>
    <message>
        <source>今日 (%1) 合格率: %2 / %3%4</source>
        <translation>Today (%1), passed: %2 of %3%4</translation>
    </message>
    <message>
        <source>, 共享数据库</source>
        <translation>, shared database</translation>
    </message>
    <message>
        <source>记录存储不可用: %1</source>
        <translation>The record store is not available: %1</translation>
    </message>
    <message>
        <source>%1: %2 条记录</source>
        <translation>%1: %2 record(s)</translation>
    </message>
    <message>
        <source>无法写入 %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>已导出 %1 条记录: %2</source>
        <translation>%1 record(s) exported: %2</translation>
    </message>
    <message>
        <source>请先选择一条记录</source>
        <translation>Choose a record first</translation>
    </message>
    <message>
        <source>无法写入证书: %1</source>
        <translation>Cannot write the certificate: %1</translation>
    </message>
    <message>
        <source>证书已保存: %1</source>
        <translation>Certificate saved: %1</translation>
    </message>
    <message>
        <source>导出 CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>证书 PDF</source>
        <translation>Certificate PDF</translation>
    </message>
    <message>
        <source>PDF 文件 (*.pdf)</source>
        <translation>PDF files (*.pdf)</translation>
    </message>
</context>
<context>
    <name>kd::ScanWindow</name>
    <message>
        <source>扫描总线</source>
        <translation>Scan bus</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>例如 1-247 或 1-10,20</source>
        <translation>For example 1-247 or 1-10,20</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>模块自报的设置</source>
        <translation>The module says</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>用于主窗口</source>
        <translation>Use in the main window</translation>
    </message>
    <message>
        <source>把所选站地址填入主窗口的站地址框和实时曲线 (也可双击一行)</source>
        <translation>Put the chosen station into the main window&apos;s station box and the live view (or double-click a row)</translation>
    </message>
    <message>
        <source>站地址范围有误: %1</source>
        <translation>Stations not understood: %1</translation>
    </message>
    <message>
        <source>正在扫描 %1, %2…</source>
        <translation>Scanning %1, %2…</translation>
    </message>
    <message>
        <source>地址重复: 不止一个模块应答, 应答互相损坏</source>
        <translation>Shared address: more than one module answers and the replies collide</translation>
    </message>
    <message>
        <source>拒绝告知其设置 (%1)</source>
        <translation>Refuses to tell its settings (%1)</translation>
    </message>
    <message>
        <source>%1 已断开, 扫描已停止: 找到 %2 个模块</source>
        <translation>%1 is gone; the scan stopped: %2 module(s) found</translation>
    </message>
    <message>
        <source>已取消: 找到 %1 个模块</source>
        <translation>Cancelled: %1 module(s) found</translation>
    </message>
    <message>
        <source>扫描完成: 找到 %1 个模块</source>
        <translation>Scan done: %1 module(s) found</translation>
    </message>
    <message>
        <source>; %1 个站地址上不止一个模块 (地址重复)</source>
        <translation>; more than one module at %1 station(s) (shared address)</translation>
    </message>
    <message>
        <source>站地址 %1 已填入主窗口</source>
        <translation>Station %1 put into the main window</translation>
    </message>
    <message>
        <source>新站地址</source>
        <translation>New station</translation>
    </message>
    <message>
        <source>改站地址</source>
        <translation>Readdress</translation>
    </message>
    <message>
        <source>所选模块须单独在其站地址上, 新站地址须空闲; 模块写入后重启</source>
        <translation>The chosen module must be alone at its station and the new one free; the module restarts after the write</translation>
    </message>
    <message>
        <source>新站地址与原站地址相同</source>
        <translation>The new station is the one it has</translation>
    </message>
    <message>
        <source>正在把站地址 %1 的模块改到 %2…</source>
        <translation>Moving the module at station %1 to %2…</translation>
    </message>
    <message>
        <source>模块 %1 已从站地址 %2 改到 %3</source>
        <translation>Module %1 moved from station %2 to %3</translation>
    </message>
    <message>
        <source>站地址 %1 没有模块应答, 未写入</source>
        <translation>No module answers at station %1; nothing written</translation>
    </message>
    <message>
        <source>站地址 %1 上不止一个模块: 请只接上其中一个 (或断开其他模块的电源) 再改, 未写入</source>
        <translation>More than one module at station %1: connect one of them alone (or power the others off) and try again; nothing written</translation>
    </message>
    <message>
        <source>站地址 %1 拒绝告知其 ID (%2), 未写入</source>
        <translation>Station %1 refuses to tell its ID (%2); nothing written</translation>
    </message>
    <message>
        <source>站地址 %1 已被模块 %2 占用: 请选一个空闲的站地址, 未写入</source>
        <translation>Station %1 is taken by module %2: choose a free one; nothing written</translation>
    </message>
    <message>
        <source>站地址 %1 上有设备应答: 请选一个空闲的站地址, 未写入</source>
        <translation>Something answers at station %1: choose a free one; nothing written</translation>
    </message>
    <message>
        <source>新站地址已写入, 但重启失败: 模块重启后才使用站地址 %1</source>
        <translation>The new station is written but the restart failed: the module takes station %1 after a restart</translation>
    </message>
    <message>
        <source>模块 %1 重启后没有在站地址 %2 应答: 请再扫描总线</source>
        <translation>Module %1 did not answer at station %2 after its restart: scan the bus again</translation>
    </message>
</context>
<context>
    <name>kd::SettingsFileWindow</name>
    <message>
        <source>模块设置文件</source>
        <translation>Module settings file</translation>
    </message>
    <message>
        <source>保存模块设置…</source>
        <translation>Save settings…</translation>
    </message>
    <message>
        <source>载入模块设置…</source>
        <translation>Load settings…</translation>
    </message>
    <message>
        <source>试运行 (只显示不同之处, 不写入)</source>
        <translation>Dry run (show what differs, write nothing)</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>模块现值</source>
        <translation>In the module</translation>
    </message>
    <message>
        <source>文件中的值</source>
        <translation>In the file</translation>
    </message>
    <message>
        <source>写入</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在取消…</source>
        <translation>Cancelling…</translation>
    </message>
    <message>
        <source>保存模块设置</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>JSON 文件 (*.json)</source>
        <translation>JSON files (*.json)</translation>
    </message>
    <message>
        <source>载入模块设置</source>
        <translation>Load settings</translation>
    </message>
    <message>
        <source>正在读取站地址 %1 的模块…</source>
        <translation>Reading the module at station %1…</translation>
    </message>
    <message>
        <source>站地址 %1 的模块设置已保存到 %2</source>
        <translation>The settings of the module at station %1 were saved to %2</translation>
    </message>
    <message>
        <source>无法写入 %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>无法读取 %1: %2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>%1 不是模块设置文件 (应有 &quot;settings&quot;)</source>
        <translation>%1 is no settings file (it has no &quot;settings&quot;)</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>写入站地址 0 会到达线上的每个模块: 请在站地址框填入模块的站地址</source>
        <translation>A write to station 0 would reach every module on the line: put the module&apos;s station in the station box</translation>
    </message>
    <message>
        <source>模块的设置与文件相同, 无需写入</source>
        <translation>The module&apos;s settings are those of the file: nothing to write</translation>
    </message>
    <message>
        <source>试运行: %1 项设置不同, 未写入</source>
        <translation>Dry run: %1 setting(s) differ, nothing written</translation>
    </message>
    <message>
        <source>%1 项设置不同: 按 &quot;写入&quot; 写入模块</source>
        <translation>%1 setting(s) differ: press &quot;Write&quot; to write them to the module</translation>
    </message>
    <message>
        <source>站地址已改变: 请重新载入</source>
        <translation>The station changed: load again</translation>
    </message>
    <message>
        <source>正在写入 %1 项设置…</source>
        <translation>Writing %1 setting(s)…</translation>
    </message>
    <message>
        <source>写入了 %1 项中的 %2 项: %3</source>
        <translation>%2 of %1 written: %3</translation>
    </message>
    <message>
        <source>写入了 %1 项中的 %2 项; 未确认, 可能已写入 (请重新载入核对): %3; %4</source>
        <translation>%2 of %1 written; not confirmed, may be written (load again to check): %3; %4</translation>
    </message>
    <message>
        <source>已写入 %1 项, 但读回失败: %2</source>
        <translation>%1 written, but reading them back failed: %2</translation>
    </message>
    <message>
        <source>已写入, 但模块没有保持写入的值: %1</source>
        <translation>Written, but the module did not keep the values: %1</translation>
    </message>
    <message>
        <source>已写入 %1 项设置并读回, 与文件一致</source>
        <translation>%1 setting(s) written and read back: as in the file</translation>
    </message>
    <message>
        <source>; 站地址、波特率、校验和停止位在模块重启后生效</source>
        <translation>; station, rate, parity and stop bits take effect after the module restarts</translation>
    </message>
</context>
<context>
    <name>kd::ToolWindow</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在取消…</source>
        <translation>Cancelling…</translation>
    </message>
</context>
<context>
    <name>kd::frmMain</name>
    <message>
        <source>不支持</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>KD7263 调试软件 %1 %2</source>
        <translation>KD7263 Setup Tool %1 %2</translation>
    </message>
    <message>
        <source>KD7263 调试软件</source>
        <translation>KD7263 Setup Tool</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 not supported</translation>
    </message>
    <message>
        <source>PC端停止位不支持1.5位</source>
        <translation>The PC side has no 1.5 stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Auto find</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址，广播请用0</source>
        <translation>Station of the module to configure; 0 to broadcast</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>传感器与模拟量共用通道选择</source>
        <translation>Channel for sensor and analog settings</translation>
    </message>
    <message>
        <source>复位通信参数</source>
        <translation>Reset comm</translation>
    </message>
    <message>
        <source>在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1</source>
        <translation>Within 2 s of power-up: resets baud rate, parity, stop bits and station to 9600, 8 N 1, 1</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>设置范围为(-12.8~12.7)</source>
        <translation>Range -12.8 to 12.7</translation>
    </message>
    <message>
        <source>传感器类型设置</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>电阻值</source>
        <translation>Resistance</translation>
    </message>
    <message>
        <source>K值设置</source>
        <translation>K value</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>PC端不支持43000</source>
        <translation>The PC side does not run 43000</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>LN33A无此功能</source>
        <translation>Not on LN33A</translation>
    </message>
    <message>
        <source>B值设置</source>
        <translation>B value</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC side has no 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>随机ID，会重复</source>
        <translation>Random ID, may repeat</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>IO输入</source>
        <translation>Inputs</translation>
    </message>
    <message>
        <source>通道使能</source>
        <translation>Channel enable</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率</source>
        <translation>This tool does not support 43000 baud</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source> (已被其他程序占用)</source>
        <translation> (in use by another program)</translation>
    </message>
    <message>
        <source> (没有权限: 请把当前用户加入 dialout 组)</source>
        <translation> (no permission: add your user to the dialout group)</translation>
    </message>
    <message>
        <source> (无法打开)</source>
        <translation> (cannot be opened)</translation>
    </message>
    <message>
        <source>请先选择波特率</source>
        <translation>Select a baud rate first</translation>
    </message>
    <message>
        <source>本软件不支持%1波特率, 请选择其他波特率</source>
        <translation>This tool does not support %1 baud; choose another rate</translation>
    </message>
    <message>
        <source>%1 已被其他程序占用, 请先关闭占用它的程序</source>
        <translation>%1 is in use by another program; close that program first</translation>
    </message>
    <message>
        <source>没有权限打开 %1。请把当前用户加入 dialout 组:
%2
然后注销并重新登录</source>
        <translation>No permission to open %1. Add your user to the dialout group:
%2
then log out and in again</translation>
    </message>
    <message>
        <source>%1 不存在, 设备可能已被拔出</source>
        <translation>%1 does not exist; the device may have been unplugged</translation>
    </message>
    <message>
        <source>%1 不能使用所选的波特率 %2、停止位或校验</source>
        <translation>%1 cannot use the chosen baud rate %2, stop bits or parity</translation>
    </message>
    <message>
        <source>%1 不是可用的串口</source>
        <translation>%1 is not a usable serial port</translation>
    </message>
    <message>
        <source>无法打开 %1</source>
        <translation>Cannot open %1</translation>
    </message>
    <message>
        <source>请先选择通道</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>请先选择类型</source>
        <translation>Select a type first</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Select a value first</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The port is not open!</translation>
    </message>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>异常应答: </source>
        <translation>Exception reply: </translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>串口写入失败, 设备可能已断开。串口已关闭, 请检查后重新打开</source>
        <translation>Writing to the port failed; the device may be disconnected. The port was closed: check it, then open it again</translation>
    </message>
    <message>
        <source>%1 已断开, 设备可能已被拔出。串口已关闭, 请检查后重新打开</source>
        <translation>%1 is gone; the device may have been unplugged. The port was closed: check it, then open it again</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>复位成功</source>
        <translation>Reset done</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Trying: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>收到: </source>
        <translation>Got: </translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translation>Tried: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search finished!</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>channel enable</comment>
        <translation>Off</translation>
    </message>
    <message>
        <source>开启</source>
        <comment>channel enable</comment>
        <translation>On</translation>
    </message>
    <message>
        <source>实时曲线</source>
        <translation>Live</translation>
    </message>
    <message>
        <source>实时曲线 (Ctrl+L)</source>
        <translation>Live view (Ctrl+L)</translation>
    </message>
    <message>
        <source>实时曲线正在采集, 请先停止采集再自动查找</source>
        <translation>The live view is sampling: stop it before an auto find</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>保存监视记录…</source>
        <translation>Save monitor log…</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>工具</source>
        <translation>Tools</translation>
    </message>
    <message>
        <source>监视框时间</source>
        <translation>Monitor times</translation>
    </message>
    <message>
        <source>不显示时间</source>
        <translation>No times</translation>
    </message>
    <message>
        <source>打开串口后的毫秒数</source>
        <translation>ms since the port opened</translation>
    </message>
    <message>
        <source>时钟时间</source>
        <translation>Time of day</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>入门</source>
        <translation>First steps</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>监视记录未能保存到 %1: %2</source>
        <translation>The monitor log was not saved to %1: %2</translation>
    </message>
    <message>
        <source>保存监视记录</source>
        <translation>Save monitor log</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>查找模块…</source>
        <translation>Find module…</translation>
    </message>
    <message>
        <source>扫描总线…</source>
        <translation>Scan bus…</translation>
    </message>
    <message>
        <source>请先在主窗口打开串口</source>
        <translation>Open the port in the main window first</translation>
    </message>
    <message>
        <source>实时曲线正在采集, 请先停止采集</source>
        <translation>The live view is sampling: stop it first</translation>
    </message>
    <message>
        <source>记录…</source>
        <translation>Records…</translation>
    </message>
    <message>
        <source>保存模块设置…</source>
        <translation>Save settings…</translation>
    </message>
    <message>
        <source>载入模块设置…</source>
        <translation>Load settings…</translation>
    </message>
    <message>
        <source>网络…</source>
        <translation>Network…</translation>
    </message>
    <message>
        <source>Modbus TCP 网关 (tcp://主机[:端口]) 或串口服务器 (rtu+tcp://主机:端口)</source>
        <translation>A Modbus TCP gateway (tcp://HOST[:PORT]) or a serial server (rtu+tcp://HOST:PORT)</translation>
    </message>
    <message>
        <source>网络连接</source>
        <translation>Network line</translation>
    </message>
    <message>
        <source>Modbus TCP 网关: tcp://主机[:端口]
串口服务器 (RTU over TCP): rtu+tcp://主机:端口</source>
        <translation>Modbus TCP gateway: tcp://HOST[:PORT]
Serial server (RTU over TCP): rtu+tcp://HOST:PORT</translation>
    </message>
    <message>
        <source>网络地址</source>
        <translation>Network address</translation>
    </message>
    <message>
        <source>请输入 tcp://主机[:端口] 或 rtu+tcp://主机:端口</source>
        <translation>Enter tcp://HOST[:PORT] or rtu+tcp://HOST:PORT</translation>
    </message>
    <message>
        <source>Modbus TCP 网关</source>
        <translation>Modbus TCP gateway</translation>
    </message>
    <message>
        <source>串口服务器</source>
        <translation>serial server</translation>
    </message>
    <message>
        <source>已连接 %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>无法连接 %1: %2</source>
        <translation>Cannot connect to %1: %2</translation>
    </message>
    <message>
        <source>与 %1 的连接已断开 (%2)。连接已关闭, 请检查后重新打开</source>
        <translation>The connection to %1 dropped (%2). The line is closed; check it and open it again</translation>
    </message>
    <message>
        <source>生产配置…</source>
        <translation>Provisioning…</translation>
    </message>
    <message>
        <source>串口正被使用, 请稍后再试</source>
        <translation>The ports are in use: try again shortly</translation>
    </message>
    <message>
        <source>持续写入监视记录…</source>
        <translation>Write monitor log to a file…</translation>
    </message>
    <message>
        <source>持续写入监视记录</source>
        <translation>Write monitor log to a file</translation>
    </message>
    <message>
        <source>监视记录未能写入 %1: %2</source>
        <translation>The monitor log cannot be written to %1: %2</translation>
    </message>
    <message>
        <source>监视记录文件写入失败: %1。之后的记录保存在内存中, 可用 &quot;保存监视记录…&quot; 保存</source>
        <translation>Writing the monitor log file failed: %1. Later entries are kept in memory; &quot;Save monitor log…&quot; saves them</translation>
    </message>
    <message>
        <source>监视框显示报文含义</source>
        <translation>Show each exchange in words in the monitor</translation>
    </message>
</context>
<context>
    <name>kd::frmSplash</name>
    <message>
        <source>KD7263 温度变送模块调试软件 Arvelon</source>
        <translation>KD7263 Temperature Transmitter Setup Tool Arvelon</translation>
    </message>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
</context>
<context>
    <name>kd::report::Certificate</name>
    <message>
        <source>KD7263 温度变送器校准证书</source>
        <translation>KD7263 Temperature Transmitter Calibration Certificate</translation>
    </message>
    <message>
        <source>KD7263 温度变送器配置证书</source>
        <translation>KD7263 Temperature Transmitter Provisioning Certificate</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>PASS</translation>
    </message>
    <message>
        <source>不合格</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>结论：%1</source>
        <translation>Result: %1</translation>
    </message>
    <message>
        <source>模块 ID</source>
        <translation>Module ID</translation>
    </message>
    <message>
        <source>站号</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>线路</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>允差</source>
        <translation>Tolerance</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>CH</translation>
    </message>
    <message>
        <source>传感器</source>
        <translation>Sensor</translation>
    </message>
    <message>
        <source>参考 ℃</source>
        <translation>Ref. ℃</translation>
    </message>
    <message>
        <source>修正 ℃</source>
        <translation>Corr. ℃</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>CH%1：%2</source>
        <translation>CH%1: %2</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>已改</source>
        <translation>changed</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>之前</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>之后</source>
        <translation>After</translation>
    </message>
    <message>
        <source>检查</source>
        <translation>Checks</translation>
    </message>
    <message>
        <source>检查项</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>测得</source>
        <translation>Measured</translation>
    </message>
    <message>
        <source>期望</source>
        <translation>Expected</translation>
    </message>
    <message>
        <source>操作员</source>
        <translation>Operator</translation>
    </message>
    <message>
        <source>主机</source>
        <translation>Host</translation>
    </message>
    <message>
        <source>软件版本</source>
        <translation>Tool version</translation>
    </message>
    <message>
        <source>记录 UUID</source>
        <translation>Record UUID</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>ABORTED</translation>
    </message>
    <message>
        <source>CH%1：修正值未保存到模块</source>
        <translation>CH%1: correction not saved in the module</translation>
    </message>
    <message>
        <source>有条件合格</source>
        <translation>CONDITIONAL PASS</translation>
    </message>
    <message>
        <source>有条件不合格</source>
        <translation>CONDITIONAL FAIL</translation>
    </message>
    <message>
        <source>证书编号：%1</source>
        <translation>Certificate No. %1</translation>
    </message>
    <message>
        <source>第 %1 页 共 %2 页</source>
        <translation>Page %1 of %2</translation>
    </message>
    <message>
        <source>证书编号：%1&#x3000;第 %2 页 共 %3 页&#x3000;（续下页）</source>
        <translation>Certificate No. %1 - page %2 of %3 - continued overleaf</translation>
    </message>
    <message>
        <source>软件 KD7263 %1</source>
        <translation>software KD7263 %1</translation>
    </message>
    <message>
        <source>与参考温度比较, 单点; 按该点的误差调整偏移, 调整后再次测量; %1</source>
        <translation>comparison with a reference at one point; the offset adjusted by the error there and measured again; %1</translation>
    </message>
    <message>
        <source>在 %1 ℃ 点调整偏移</source>
        <translation>offset adjusted at %1 ℃</translation>
    </message>
    <message>
        <source>按各点平均误差调整偏移</source>
        <translation>offset adjusted by the mean error of the points</translation>
    </message>
    <message>
        <source>保护带等于 U (ILAC-G8): |误差| ≤ 允差 − U 为合格, |误差| &gt; 允差 + U 为不合格, 其间为有条件合格或有条件不合格</source>
        <translation>guard band equal to U (ILAC-G8): |error| ≤ tolerance − U passes, |error| &gt; tolerance + U fails, in between a conditional pass or conditional fail</translation>
    </message>
    <message>
        <source>简单接受 (ILAC-G8): |误差| ≤ 允差为合格, 否则不合格; 不确定度未计入判定</source>
        <translation>simple acceptance (ILAC-G8): |error| ≤ tolerance passes, else fails; the uncertainty is not taken into the decision</translation>
    </message>
    <message>
        <source>CH%1 %2</source>
        <translation>CH%1 %2</translation>
    </message>
    <message>
        <source>%1 ℃ 点误差 %2 ℃</source>
        <translation>error %2 ℃ at %1 ℃</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>已写入并读回偏移 %1 ℃, 但读数未随之变化 (%2): 模块未应用偏移</source>
        <translation>offset %1 ℃ written and read back, but the readings did not move (%2): the module ignores the offset</translation>
    </message>
    <message>
        <source>已写入偏移 %1 ℃; 校准后 %2, 超出允差</source>
        <translation>offset %1 ℃ written; as left %2, outside the tolerance</translation>
    </message>
    <message>
        <source>修正值 %1 ℃ 超出上限, 未写入; 请检查传感器、类型和参考</source>
        <translation>correction %1 ℃ beyond the limit, nothing written; check the sensor, its type and the reference</translation>
    </message>
    <message>
        <source>在时限内读数未稳定</source>
        <translation>the reading did not settle in the time limit</translation>
    </message>
    <message>
        <source>读数在时限内未到达校准点</source>
        <translation>the reading did not come to the point in the time limit</translation>
    </message>
    <message>
        <source>在时限内没有读数</source>
        <translation>no reading in the time limit</translation>
    </message>
    <message>
        <source>写入偏移失败或读回不符</source>
        <translation>writing the offset failed or it read back otherwise</translation>
    </message>
    <message>
        <source>线路中断</source>
        <translation>the line went</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>cancelled</translation>
    </message>
    <message>
        <source>仅测量, 未写入</source>
        <translation>measured only, nothing written</translation>
    </message>
    <message>
        <source>未通过 (原因代码 %1)</source>
        <translation>did not pass (reason code %1)</translation>
    </message>
    <message>
        <source>实验室与客户</source>
        <translation>Laboratory and customer</translation>
    </message>
    <message>
        <source>实验室</source>
        <translation>Laboratory</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>客户</source>
        <translation>Customer</translation>
    </message>
    <message>
        <source>被校项目</source>
        <translation>Item calibrated</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>KD7263 四通道温度变送器</source>
        <translation>KD7263 four-channel temperature transmitter</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>%1 (ID 寄存器)</source>
        <translation>%1 (ID register)</translation>
    </message>
    <message>
        <source>方法与条件</source>
        <translation>Method and conditions</translation>
    </message>
    <message>
        <source>方法</source>
        <translation>Method</translation>
    </message>
    <message>
        <source>校准日期</source>
        <translation>Calibrated</translation>
    </message>
    <message>
        <source>开始 %1</source>
        <translation>started %1</translation>
    </message>
    <message>
        <source>开始 %1, 结束 %2</source>
        <translation>started %1, finished %2</translation>
    </message>
    <message>
        <source>签发日期</source>
        <translation>Date of issue</translation>
    </message>
    <message>
        <source>±%1 ℃</source>
        <translation>±%1 ℃</translation>
    </message>
    <message>
        <source>环境温度</source>
        <translation>Ambient</translation>
    </message>
    <message>
        <source>%1 ℃</source>
        <translation>%1 ℃</translation>
    </message>
    <message>
        <source>相对湿度</source>
        <translation>Humidity</translation>
    </message>
    <message>
        <source>%1 %RH</source>
        <translation>%1 %RH</translation>
    </message>
    <message>
        <source>稳定判据</source>
        <translation>Settled when</translation>
    </message>
    <message>
        <source>%1 秒内标准差 ≤ %2 ℃, 斜率 ≤ %3 ℃/分</source>
        <translation>over %1 s SD ≤ %2 ℃, slope ≤ %3 ℃/min</translation>
    </message>
    <message>
        <source>判定规则</source>
        <translation>Decision rule</translation>
    </message>
    <message>
        <source>参考标准与溯源</source>
        <translation>Reference standard and traceability</translation>
    </message>
    <message>
        <source> (已过期, 经允许使用)</source>
        <translation> (past due, used by request)</translation>
    </message>
    <message>
        <source>参考标准</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>证书编号</source>
        <translation>Certificate No.</translation>
    </message>
    <message>
        <source>有效期至</source>
        <translation>Due</translation>
    </message>
    <message>
        <source>扩展不确定度</source>
        <translation>Uncertainty</translation>
    </message>
    <message>
        <source>U = %1 ℃ (k = %2)</source>
        <translation>U = %1 ℃ (k = %2)</translation>
    </message>
    <message>
        <source>溯源</source>
        <translation>Traceability</translation>
    </message>
    <message>
        <source>经参考标准的校准证书溯源至国家或国际测量标准</source>
        <translation>through the reference&apos;s calibration certificate to national or international standards</translation>
    </message>
    <message>
        <source>本证书所列结果仅对所校准的项目有效。</source>
        <translation>The results relate only to the item calibrated.</translation>
    </message>
    <message>
        <source>校准结果</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>校准前 ℃</source>
        <translation>As found ℃</translation>
    </message>
    <message>
        <source>误差 ℃</source>
        <translation>Error ℃</translation>
    </message>
    <message>
        <source>校准后 ℃</source>
        <translation>As left ℃</translation>
    </message>
    <message>
        <source>U (k=2) ℃</source>
        <translation>U (k=2) ℃</translation>
    </message>
    <message>
        <source>允差 ℃</source>
        <translation>Tolerance ℃</translation>
    </message>
    <message>
        <source>±%1</source>
        <translation>±%1</translation>
    </message>
    <message>
        <source>CH%1</source>
        <translation>CH%1</translation>
    </message>
    <message>
        <source>%1 → %2</source>
        <translation>%1 → %2</translation>
    </message>
    <message>
        <source>CH1</source>
        <translation>CH1</translation>
    </message>
    <message>
        <source>CH2</source>
        <translation>CH2</translation>
    </message>
    <message>
        <source>CH3</source>
        <translation>CH3</translation>
    </message>
    <message>
        <source>CH4</source>
        <translation>CH4</translation>
    </message>
    <message>
        <source>批准人</source>
        <translation>Authorised by</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>记录时间（本地）</source>
        <translation>Recorded (local)</translation>
    </message>
    <message>
        <source>记录时间（UTC）</source>
        <translation>Recorded (UTC)</translation>
    </message>
    <message>
        <source>操作员签字：________________</source>
        <translation>Operator: ________________</translation>
    </message>
    <message>
        <source>批准人签字：________________</source>
        <translation>Authorised: ________________</translation>
    </message>
    <message>
        <source>与参考温度比较, %1 个校准点, 每点在调整前与调整后各测量一次; %2; %3</source>
        <translation>comparison with a reference at %1 points, each measured as found and as left; %2; %3</translation>
    </message>
    <message>
        <source>U 为扩展不确定度, 包含因子 k = 2 (约 95 % 置信概率), 由参考标准的 U/k、模块分辨力 0.1 ℃ (矩形分布)、读数平均值的重复性 SD/√n 和参考标准的漂移 (矩形分布) 合成。读数和误差按模块分辨力 0.1 ℃ 给出。</source>
        <translation>U is the expanded uncertainty with a coverage factor k = 2 (about 95 % confidence), combined from the reference&apos;s U/k, the module&apos;s resolution of 0.1 ℃ (rectangular), the repeatability of the mean SD/√n and the reference&apos;s drift (rectangular). Readings and errors are given at the module&apos;s resolution of 0.1 ℃.</translation>
    </message>
</context>
</TS>
