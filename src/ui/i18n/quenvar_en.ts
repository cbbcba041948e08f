<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AddByAddressDialog</name>
    <message>
        <source>Adicionar por IP</source>
        <translation>Add by IP</translation>
    </message>
    <message>
        <source>O endereco aparece no app Quenvar do celular.</source>
        <translation>The address is shown in the Quenvar app on the phone.</translation>
    </message>
    <message>
        <source>Endereco IP</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>Porta</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Adicionar</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>BrandDialog</name>
    <message>
        <source>Abrir site</source>
        <translation>Open site</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>ControlPane</name>
    <message>
        <source>Zoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>Diminuir zoom</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>Aumentar zoom</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>Trocar lente</source>
        <translation>Switch lens</translation>
    </message>
    <message>
        <source>Estabilizacao</source>
        <translation>Stabilization</translation>
    </message>
    <message>
        <source>Qualidade</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>Qualidade do dispositivo ativo</source>
        <translation>Quality of the active device</translation>
    </message>
    <message>
        <source>Configurar USB</source>
        <translation>Set up USB</translation>
    </message>
    <message>
        <source>Estabilizacao indisponivel neste dispositivo/lente.</source>
        <translation>Stabilization is not available on this device/lens.</translation>
    </message>
    <message>
        <source>Camera virtual</source>
        <translation>Virtual camera</translation>
    </message>
    <message>
        <source>Reconectar automaticamente</source>
        <translation>Reconnect automatically</translation>
    </message>
    <message>
        <source>Latencia</source>
        <translation>Latency</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Resolucao</source>
        <translation>Resolution</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation>FPS</translation>
    </message>
    <message>
        <source>Taxa de bits</source>
        <translation>Bit rate</translation>
    </message>
    <message>
        <source>Qualidade personalizada: estes valores sao ajustados no app do celular.</source>
        <translation>Custom quality: these values are set in the phone app.</translation>
    </message>
</context>
<context>
    <name>DeviceCard</name>
    <message>
        <source>, ativo</source>
        <translation>, active</translation>
    </message>
    <message>
        <source>reconectando...</source>
        <translation>reconnecting...</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Token de pareamento</source>
        <translation>Pairing token</translation>
    </message>
    <message>
        <source>ocultar</source>
        <translation>hide</translation>
    </message>
    <message>
        <source>mostrar</source>
        <translation>show</translation>
    </message>
    <message>
        <source>Sem cofre de senhas no sistema: o token vale so ate fechar o aplicativo.</source>
        <translation>No password store on this system: the token lasts only until the app is closed.</translation>
    </message>
    <message>
        <source>Tornar ativo</source>
        <translation>Make active</translation>
    </message>
    <message>
        <source>Ativo</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>Desconectar</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Conectar</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Reconectar</source>
        <translation>Reconnect</translation>
    </message>
    <message>
        <source>Conectar la</source>
        <translation>Connect there</translation>
    </message>
    <message>
        <source>Esquecer</source>
        <translation>Forget</translation>
    </message>
    <message>
        <source>Digite o token de pareamento que o celular mostra; o stream comeca em seguida.</source>
        <translation>Type the pairing token the phone shows; the stream starts right after.</translation>
    </message>
    <message>
        <source>Usar este celular</source>
        <translation>Use this phone</translation>
    </message>
</context>
<context>
    <name>ForgetDeviceDialog</name>
    <message>
        <source>Esquecer %1?</source>
        <translation>Forget %1?</translation>
    </message>
    <message>
        <source>O token, a qualidade e os enderecos guardados deste celular serao apagados e ele sera desconectado. Ele continua na lista enquanto se anunciar na rede.</source>
        <translation>This phone&apos;s stored token, quality and addresses will be deleted and it will be disconnected. It stays in the list while it announces itself on the network.</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Esquecer</source>
        <translation>Forget</translation>
    </message>
</context>
<context>
    <name>FullscreenPreviewPage</name>
    <message>
        <source>Aguardando imagem...</source>
        <translation>Waiting for picture...</translation>
    </message>
    <message>
        <source>Preview desligado</source>
        <translation>Preview off</translation>
    </message>
    <message>
        <source>Clique na imagem ou pressione Esc para sair da tela cheia</source>
        <translation>Click the picture or press Esc to leave full screen</translation>
    </message>
</context>
<context>
    <name>LogDialog</name>
    <message>
        <source>Logs Quenvar</source>
        <translation>Quenvar logs</translation>
    </message>
    <message>
        <source>Sem logs</source>
        <translation>No logs</translation>
    </message>
    <message>
        <source>Copiar</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>ObsField</name>
    <message>
        <source>Copiar</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Selecionar tudo</source>
        <translation>Select all</translation>
    </message>
</context>
<context>
    <name>ObsGuideCard</name>
    <message>
        <source>Config OBS Studio</source>
        <translation>OBS Studio setup</translation>
    </message>
    <message>
        <source>Expandir para ver os campos</source>
        <translation>Expand to see the fields</translation>
    </message>
    <message>
        <source>Recolher</source>
        <translation>Collapse</translation>
    </message>
    <message>
        <source>Expandir</source>
        <translation>Expand</translation>
    </message>
    <message>
        <source>Copiar URL</source>
        <translation>Copy URL</translation>
    </message>
    <message>
        <source>Copiar CSS</source>
        <translation>Copy CSS</translation>
    </message>
    <message>
        <source>Porta do servidor MJPEG</source>
        <translation>MJPEG server port</translation>
    </message>
    <message>
        <source>Aplicar</source>
        <translation>Apply</translation>
    </message>
</context>
<context>
    <name>PreviewPanel</name>
    <message>
        <source>Aguardando imagem...</source>
        <translation>Waiting for picture...</translation>
    </message>
    <message>
        <source>Preview desligado</source>
        <translation>Preview off</translation>
    </message>
    <message>
        <source>Parar stream</source>
        <translation>Stop stream</translation>
    </message>
    <message>
        <source>Iniciar stream</source>
        <translation>Start stream</translation>
    </message>
    <message>
        <source>Tela cheia</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>Preview: </source>
        <translation>Preview: </translation>
    </message>
    <message>
        <source>Stream: </source>
        <translation>Stream: </translation>
    </message>
    <message>
        <source>OBS: </source>
        <translation>OBS: </translation>
    </message>
    <message>
        <source>Clique no preview para tela cheia.</source>
        <translation>Click the preview for full screen.</translation>
    </message>
</context>
<context>
    <name>QuenvarDesktopHome</name>
    <message>
        <source>Quenvar Desktop</source>
        <translation>Quenvar Desktop</translation>
    </message>
    <message>
        <source>Redescobrir</source>
        <translation>Search again</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>Logs</translation>
    </message>
    <message>
        <source>Site Quenvar</source>
        <translation>Quenvar site</translation>
    </message>
    <message>
        <source>Claro</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Escuro</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>Dispositivos</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Adicionar por IP</source>
        <translation>Add by IP</translation>
    </message>
    <message>
        <source>Este computador nao esta em nenhuma rede: conecte-o ao Wi-Fi ou a um cabo de rede.</source>
        <translation>This computer is not on any network: connect it to Wi-Fi or to a network cable.</translation>
    </message>
    <message>
        <source>Nenhum celular encontrado ainda.</source>
        <translation>No phone found yet.</translation>
    </message>
    <message>
        <source>Abra o app Quenvar no celular, na mesma rede Wi-Fi deste computador.</source>
        <translation>Open the Quenvar app on the phone, on the same Wi-Fi network as this computer.</translation>
    </message>
    <message>
        <source>Um firewall pode bloquear a busca: libere as respostas da porta UDP 8854 (descoberta), UDP 5353 (mDNS) e TCP 54567 (imagens do celular).</source>
        <translation>A firewall can block the search: allow the replies on UDP port 8854 (discovery), UDP 5353 (mDNS) and TCP 54567 (the phone&apos;s pictures).</translation>
    </message>
    <message>
        <source>Por cabo USB: escolha &quot;USB (TCP/ADB)&quot; e toque em &quot;Configurar USB&quot;.</source>
        <translation>Over a USB cable: choose &quot;USB (TCP/ADB)&quot; and press &quot;Set up USB&quot;.</translation>
    </message>
    <message>
        <source>Ou adicione o celular pelo endereco IP que ele mostra.</source>
        <translation>Or add the phone by the IP address it shows.</translation>
    </message>
    <message>
        <source>Tentar novamente</source>
        <translation>Try again</translation>
    </message>
    <message>
        <source>Sistema</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Portugues</source>
        <translation>Português</translation>
    </message>
    <message>
        <source>Idioma</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Usar %1 sempre</source>
        <translation>Always use %1</translation>
    </message>
    <message>
        <source>Tentar %1 de novo</source>
        <translation>Try %1 again</translation>
    </message>
</context>
<context>
    <name>quenvar::DesktopController</name>
    <message>
        <source>abrir as configuracoes</source>
        <translation>open the settings</translation>
    </message>
    <message>
        <source>As configuracoes salvas estavam ilegiveis (</source>
        <translation>The saved settings could not be read (</translation>
    </message>
    <message>
        <source>). O arquivo foi guardado como </source>
        <translation>). The file was kept as </translation>
    </message>
    <message>
        <source> e o aplicativo iniciou com os valores padrao.</source>
        <translation> and the app started with the default values.</translation>
    </message>
    <message>
        <source>ler os tokens de pareamento</source>
        <translation>read the pairing tokens</translation>
    </message>
    <message>
        <source>listar os enderecos locais</source>
        <translation>list the local addresses</translation>
    </message>
    <message>
        <source>Falha ao iniciar: nao foi possivel </source>
        <translation>Start-up failed: could not </translation>
    </message>
    <message>
        <source>desligada</source>
        <translation>off</translation>
    </message>
    <message>
        <source>PipeWire nao encontrado</source>
        <translation>PipeWire not found</translation>
    </message>
    <message>
        <source>aguardando imagem</source>
        <translation>waiting for picture</translation>
    </message>
    <message>
        <source>pronta, sem programas</source>
        <translation>ready, no programs</translation>
    </message>
    <message>
        <source>em uso por 1 programa</source>
        <translation>in use by 1 program</translation>
    </message>
    <message>
        <source>em uso por %1 programas</source>
        <translation>in use by %1 programs</translation>
    </message>
    <message>
        <source>Endereco invalido: use quatro numeros separados por pontos, como 192.168.0.20, e uma porta de 1 a 65535.</source>
        <translation>Invalid address: use four numbers separated by dots, such as 192.168.0.20, and a port from 1 to 65535.</translation>
    </message>
    <message>
        <source>Procurando o celular em </source>
        <translation>Looking for the phone at </translation>
    </message>
    <message>
        <source>Nao foi possivel falar com o celular em </source>
        <translation>Could not reach the phone at </translation>
    </message>
    <message>
        <source>. Confira o endereco e se o app Quenvar esta aberto no celular.</source>
        <translation>. Check the address and that the Quenvar app is open on the phone.</translation>
    </message>
    <message>
        <source>sem resposta</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>conexao recusada ou interrompida</source>
        <translation>connection refused or interrupted</translation>
    </message>
    <message>
        <source>conexao encerrada</source>
        <translation>connection closed</translation>
    </message>
    <message>
        <source>resposta invalida</source>
        <translation>invalid answer</translation>
    </message>
    <message>
        <source>o celular nao esta pronto</source>
        <translation>the phone is not ready</translation>
    </message>
    <message>
        <source>Adicionado: </source>
        <translation>Added: </translation>
    </message>
</context>
<context>
    <name>quenvar::DeviceListModel</name>
    <message>
        <source>Reconectando</source>
        <translation>Reconnecting</translation>
    </message>
    <message>
        <source>Conectando</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>Transmitindo</source>
        <translation>Streaming</translation>
    </message>
    <message>
        <source>Conectado</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Desconectado</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>idle</source>
        <translation>idle</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>ready</translation>
    </message>
    <message>
        <source>streaming</source>
        <translation>streaming</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>ID: </source>
        <translation>ID: </translation>
    </message>
    <message>
        <source>IP: </source>
        <translation>IP: </translation>
    </message>
    <message>
        <source>Status: </source>
        <translation>Status: </translation>
    </message>
    <message>
        <source>Resolucao: </source>
        <translation>Resolution: </translation>
    </message>
    <message>
        <source>FPS: </source>
        <translation>FPS: </translation>
    </message>
    <message>
        <source>Latencia: </source>
        <translation>Latency: </translation>
    </message>
    <message>
        <source>Bateria: </source>
        <translation>Battery: </translation>
    </message>
    <message>
        <source>Pareado: </source>
        <translation>Paired: </translation>
    </message>
    <message>
        <source>sim</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>nao</source>
        <translation>no</translation>
    </message>
    <message>
        <source>dois enderecos anunciam este ID</source>
        <translation>two addresses announce this ID</translation>
    </message>
    <message>
        <source>apareceu em %1 (antes %2)</source>
        <translation>appeared at %1 (before %2)</translation>
    </message>
    <message>
        <source>verificando token...</source>
        <translation>checking token...</translation>
    </message>
    <message>
        <source>token recusado</source>
        <translation>token refused</translation>
    </message>
</context>
<context>
    <name>quenvar::FrameView</name>
    <message>
        <source>quadro grande demais: %1x%2</source>
        <translation>frame too large: %1x%2</translation>
    </message>
</context>
<context>
    <name>quenvar::HomeState</name>
    <message>
        <source>Wi-Fi (TCP)</source>
        <translation>Wi-Fi (TCP)</translation>
    </message>
    <message>
        <source>Wi-Fi (UDP legado)</source>
        <translation>Wi-Fi (legacy UDP)</translation>
    </message>
    <message>
        <source>USB (TCP/ADB)</source>
        <translation>USB (TCP/ADB)</translation>
    </message>
    <message>
        <source>low</source>
        <translation>low</translation>
    </message>
    <message>
        <source>medium</source>
        <translation>medium</translation>
    </message>
    <message>
        <source>high</source>
        <translation>high</translation>
    </message>
    <message>
        <source>custom</source>
        <translation>custom</translation>
    </message>
    <message>
        <source>n/a</source>
        <translation>n/a</translation>
    </message>
    <message>
        <source>Ativo: </source>
        <translation>Active: </translation>
    </message>
    <message>
        <source>Nenhum dispositivo ativo</source>
        <translation>No active device</translation>
    </message>
    <message>
        <source>IPs locais: </source>
        <translation>Local IPs: </translation>
    </message>
    <message>
        <source>Nenhum dispositivo ativo: toque em &quot;Tornar ativo&quot; no cartao do celular.</source>
        <translation>No active device: press &quot;Make active&quot; on the phone&apos;s card.</translation>
    </message>
    <message>
        <source>Conectando ao dispositivo ativo...</source>
        <translation>Connecting to the active device...</translation>
    </message>
    <message>
        <source>O dispositivo ativo nao esta conectado: toque em &quot;Conectar&quot; no cartao dele.</source>
        <translation>The active device is not connected: press &quot;Connect&quot; on its card.</translation>
    </message>
    <message>
        <source> copiado</source>
        <translation> copied</translation>
    </message>
    <message>
        <source>Nao foi possivel abrir o site</source>
        <translation>Could not open the site</translation>
    </message>
    <message>
        <source>Enderecos dos celulares (fixados, mudancas, outros enderecos):</source>
        <translation>Phone addresses (pinned, moves, other addresses):</translation>
    </message>
    <message>
        <source>Log:</source>
        <translation>Log:</translation>
    </message>
    <message>
        <source>%1,%2x</source>
        <translation>%1.%2x</translation>
    </message>
    <message>
        <source>Reconectando ao dispositivo ativo...</source>
        <translation>Reconnecting to the active device...</translation>
    </message>
</context>
<context>
    <name>quenvar::ObsGuide</name>
    <message>
        <source>Desmarcado</source>
        <translation>Unchecked</translation>
    </message>
    <message>
        <source>Marcado</source>
        <translation>Checked</translation>
    </message>
    <message>
        <source>Fonte</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Navegador</source>
        <translation>Browser</translation>
    </message>
    <message>
        <source>Arquivo local</source>
        <translation>Local file</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Largura</source>
        <translation>Width</translation>
    </message>
    <message>
        <source>Altura</source>
        <translation>Height</translation>
    </message>
    <message>
        <source>Controlar audio via OBS</source>
        <translation>Control audio via OBS</translation>
    </message>
    <message>
        <source>Usar taxa de quadros personalizada</source>
        <translation>Use custom frame rate</translation>
    </message>
    <message>
        <source>FPS personalizada</source>
        <translation>Custom FPS</translation>
    </message>
    <message>
        <source>CSS personalizado</source>
        <translation>Custom CSS</translation>
    </message>
    <message>
        <source>Desativar fonte quando invisivel</source>
        <translation>Shutdown source when not visible</translation>
    </message>
    <message>
        <source>Atualizar o navegador quando a cena se tornar ativa</source>
        <translation>Refresh browser when scene becomes active</translation>
    </message>
    <message>
        <source>Permissoes da pagina</source>
        <translation>Page permissions</translation>
    </message>
    <message>
        <source>Acesso de leitura as informacoes de status do OBS</source>
        <translation>Read access to OBS status information</translation>
    </message>
</context>
<context>
    <name>quenvar::Services</name>
    <message>
        <source>abrir a descoberta na rede (UDP)</source>
        <translation>open network discovery (UDP)</translation>
    </message>
    <message>
        <source>abrir o servidor MJPEG em 127.0.0.1</source>
        <translation>open the MJPEG server on 127.0.0.1</translation>
    </message>
    <message>
        <source>iniciar a descoberta mDNS</source>
        <translation>start mDNS discovery</translation>
    </message>
    <message>
        <source>Nao foi possivel </source>
        <translation>Could not </translation>
    </message>
    <message>
        <source>portas %1 a %2 em uso por outros programas</source>
        <translation>ports %1 to %2 in use by other programs</translation>
    </message>
    <message>
        <source>A porta %1 esta em uso por outro programa; o endereco para o OBS usa a porta %2.</source>
        <translation>Port %1 is in use by another program; the address for OBS uses port %2.</translation>
    </message>
    <message>
        <source>A porta %1 esta em uso por outro programa; o servidor continua na porta %2.</source>
        <translation>Port %1 is in use by another program; the server stays on port %2.</translation>
    </message>
</context>
<context>
    <name>quenvar::StreamSession</name>
    <message>
        <source>sem resposta do celular</source>
        <translation>no answer from the phone</translation>
    </message>
    <message>
        <source>iniciando stream...</source>
        <translation>starting stream...</translation>
    </message>
    <message>
        <source>aguardando conexao do celular...</source>
        <translation>waiting for the phone to connect...</translation>
    </message>
    <message>
        <source>aguardando quadros...</source>
        <translation>waiting for frames...</translation>
    </message>
    <message>
        <source>preview ativo / OBS em </source>
        <translation>preview on / OBS at </translation>
    </message>
    <message>
        <source>erro preview: </source>
        <translation>preview error: </translation>
    </message>
    <message>
        <source>stream parado</source>
        <translation>stream stopped</translation>
    </message>
    <message>
        <source>preview desligado</source>
        <translation>preview off</translation>
    </message>
    <message>
        <source>reconectando...</source>
        <translation>reconnecting...</translation>
    </message>
    <message>
        <source>mobile: </source>
        <translation>phone: </translation>
    </message>
    <message>
        <source>mobile error: </source>
        <translation>phone error: </translation>
    </message>
    <message>
        <source>USB: configurando...</source>
        <translation>USB: setting up...</translation>
    </message>
    <message>
        <source>USB: pronto</source>
        <translation>USB: ready</translation>
    </message>
    <message>
        <source>USB: falha no adb</source>
        <translation>USB: adb failed</translation>
    </message>
    <message>
        <source>USB: adb nao encontrado. Instale o adb (Debian e Ubuntu: sudo apt install adb; Windows: Android SDK Platform-Tools no PATH) e tente de novo.</source>
        <translation>USB: adb not found. Install adb (Debian and Ubuntu: sudo apt install adb; Windows: Android SDK Platform-Tools on the PATH) and try again.</translation>
    </message>
    <message>
        <source>USB: erro </source>
        <translation>USB: error </translation>
    </message>
    <message>
        <source>idle</source>
        <translation>idle</translation>
    </message>
    <message>
        <source>USB: nao configurado</source>
        <translation>USB: not set up</translation>
    </message>
    <message>
        <source>~%1 kbps | %2 fps</source>
        <translation>~%1 kbps | %2 fps</translation>
    </message>
    <message>
        <source>conectado, aguardando quadros...</source>
        <translation>connected, waiting for frames...</translation>
    </message>
    <message>
        <source>preview ativo</source>
        <translation>preview on</translation>
    </message>
    <message>
        <source>conexao encerrada</source>
        <translation>connection closed</translation>
    </message>
    <message>
        <source>nenhum quadro: configure o USB (&quot;Configurar USB&quot;)</source>
        <translation>no frames: set up USB (&quot;Set up USB&quot;)</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular nao alcanca a porta %1 pelo USB; confira o cabo e configure o USB de novo</source>
        <translation>no frames: the phone cannot reach port %1 over USB; check the cable and set up USB again</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular nao alcanca este computador (%1) na porta %2; libere essa porta no firewall</source>
        <translation>no frames: the phone cannot reach this computer (%1) on port %2; allow that port in the firewall</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular encerrou a conexao de imagem</source>
        <translation>no frames: the phone closed the picture connection</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular conectou, mas nao envia imagem</source>
        <translation>no frames: the phone connected but sends no picture</translation>
    </message>
</context>
</TS>
