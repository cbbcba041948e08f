<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>AddByAddressDialog</name>
    <message>
        <source>Adicionar por IP</source>
        <translation>Adicionar por IP</translation>
    </message>
    <message>
        <source>O endereco aparece no app Quenvar do celular.</source>
        <translation>O endereço aparece no app Quenvar do celular.</translation>
    </message>
    <message>
        <source>Endereco IP</source>
        <translation>Endereço IP</translation>
    </message>
    <message>
        <source>Porta</source>
        <translation>Porta</translation>
    </message>
    <message>
        <source>Adicionar</source>
        <translation>Adicionar</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Fechar</translation>
    </message>
</context>
<context>
    <name>BrandDialog</name>
    <message>
        <source>Abrir site</source>
        <translation>Abrir site</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Fechar</translation>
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
        <translation>Diminuir zoom</translation>
    </message>
    <message>
        <source>Aumentar zoom</source>
        <translation>Aumentar zoom</translation>
    </message>
    <message>
        <source>Trocar lente</source>
        <translation>Trocar lente</translation>
    </message>
    <message>
        <source>Estabilizacao</source>
        <translation>Estabilização</translation>
    </message>
    <message>
        <source>Qualidade</source>
        <translation>Qualidade</translation>
    </message>
    <message>
        <source>Qualidade do dispositivo ativo</source>
        <translation>Qualidade do dispositivo ativo</translation>
    </message>
    <message>
        <source>Configurar USB</source>
        <translation>Configurar USB</translation>
    </message>
    <message>
        <source>Estabilizacao indisponivel neste dispositivo/lente.</source>
        <translation>Estabilização indisponível neste dispositivo/lente.</translation>
    </message>
    <message>
        <source>Camera virtual</source>
        <translation>Câmera virtual</translation>
    </message>
    <message>
        <source>Reconectar automaticamente</source>
        <translation>Reconectar automaticamente</translation>
    </message>
    <message>
        <source>Latencia</source>
        <translation>Latência</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Resolucao</source>
        <translation>Resolução</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation>FPS</translation>
    </message>
    <message>
        <source>Taxa de bits</source>
        <translation>Taxa de bits</translation>
    </message>
    <message>
        <source>Qualidade personalizada: estes valores sao ajustados no app do celular.</source>
        <translation>Qualidade personalizada: estes valores são ajustados no app do celular.</translation>
    </message>
</context>
<context>
    <name>DeviceCard</name>
    <message>
        <source>, ativo</source>
        <translation>, ativo</translation>
    </message>
    <message>
        <source>reconectando...</source>
        <translation>reconectando...</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Token de pareamento</source>
        <translation>Token de pareamento</translation>
    </message>
    <message>
        <source>ocultar</source>
        <translation>ocultar</translation>
    </message>
    <message>
        <source>mostrar</source>
        <translation>mostrar</translation>
    </message>
    <message>
        <source>Sem cofre de senhas no sistema: o token vale so ate fechar o aplicativo.</source>
        <translation>Sem cofre de senhas no sistema: o token vale só até fechar o aplicativo.</translation>
    </message>
    <message>
        <source>Tornar ativo</source>
        <translation>Tornar ativo</translation>
    </message>
    <message>
        <source>Ativo</source>
        <translation>Ativo</translation>
    </message>
    <message>
        <source>Desconectar</source>
        <translation>Desconectar</translation>
    </message>
    <message>
        <source>Conectar</source>
        <translation>Conectar</translation>
    </message>
    <message>
        <source>Reconectar</source>
        <translation>Reconectar</translation>
    </message>
    <message>
        <source>Conectar la</source>
        <translation>Conectar lá</translation>
    </message>
    <message>
        <source>Esquecer</source>
        <translation>Esquecer</translation>
    </message>
    <message>
        <source>Digite o token de pareamento que o celular mostra; o stream comeca em seguida.</source>
        <translation>Digite o token de pareamento que o celular mostra; o stream começa em seguida.</translation>
    </message>
    <message>
        <source>Usar este celular</source>
        <translation>Usar este celular</translation>
    </message>
</context>
<context>
    <name>ForgetDeviceDialog</name>
    <message>
        <source>Esquecer %1?</source>
        <translation>Esquecer %1?</translation>
    </message>
    <message>
        <source>O token, a qualidade e os enderecos guardados deste celular serao apagados e ele sera desconectado. Ele continua na lista enquanto se anunciar na rede.</source>
        <translation>O token, a qualidade e os endereços guardados deste celular serão apagados e ele será desconectado. Ele continua na lista enquanto se anunciar na rede.</translation>
    </message>
    <message>
        <source>Cancelar</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Esquecer</source>
        <translation>Esquecer</translation>
    </message>
</context>
<context>
    <name>FullscreenPreviewPage</name>
    <message>
        <source>Aguardando imagem...</source>
        <translation>Aguardando imagem...</translation>
    </message>
    <message>
        <source>Preview desligado</source>
        <translation>Prévia desligada</translation>
    </message>
    <message>
        <source>Clique na imagem ou pressione Esc para sair da tela cheia</source>
        <translation>Clique na imagem ou pressione Esc para sair da tela cheia</translation>
    </message>
</context>
<context>
    <name>LogDialog</name>
    <message>
        <source>Logs Quenvar</source>
        <translation>Logs Quenvar</translation>
    </message>
    <message>
        <source>Sem logs</source>
        <translation>Sem logs</translation>
    </message>
    <message>
        <source>Copiar</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Fechar</source>
        <translation>Fechar</translation>
    </message>
</context>
<context>
    <name>ObsField</name>
    <message>
        <source>Copiar</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Selecionar tudo</source>
        <translation>Selecionar tudo</translation>
    </message>
</context>
<context>
    <name>ObsGuideCard</name>
    <message>
        <source>Config OBS Studio</source>
        <translation>Configurar o OBS Studio</translation>
    </message>
    <message>
        <source>Expandir para ver os campos</source>
        <translation>Expandir para ver os campos</translation>
    </message>
    <message>
        <source>Recolher</source>
        <translation>Recolher</translation>
    </message>
    <message>
        <source>Expandir</source>
        <translation>Expandir</translation>
    </message>
    <message>
        <source>Copiar URL</source>
        <translation>Copiar URL</translation>
    </message>
    <message>
        <source>Copiar CSS</source>
        <translation>Copiar CSS</translation>
    </message>
    <message>
        <source>Porta do servidor MJPEG</source>
        <translation>Porta do servidor MJPEG</translation>
    </message>
    <message>
        <source>Aplicar</source>
        <translation>Aplicar</translation>
    </message>
</context>
<context>
    <name>PreviewPanel</name>
    <message>
        <source>Aguardando imagem...</source>
        <translation>Aguardando imagem...</translation>
    </message>
    <message>
        <source>Preview desligado</source>
        <translation>Prévia desligada</translation>
    </message>
    <message>
        <source>Parar stream</source>
        <translation>Parar stream</translation>
    </message>
    <message>
        <source>Iniciar stream</source>
        <translation>Iniciar stream</translation>
    </message>
    <message>
        <source>Tela cheia</source>
        <translation>Tela cheia</translation>
    </message>
    <message>
        <source>Preview: </source>
        <translation>Prévia: </translation>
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
        <translation>Clique na prévia para tela cheia.</translation>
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
        <translation>Redescobrir</translation>
    </message>
    <message>
        <source>Logs</source>
        <translation>Logs</translation>
    </message>
    <message>
        <source>Site Quenvar</source>
        <translation>Site Quenvar</translation>
    </message>
    <message>
        <source>Claro</source>
        <translation>Claro</translation>
    </message>
    <message>
        <source>Escuro</source>
        <translation>Escuro</translation>
    </message>
    <message>
        <source>Dispositivos</source>
        <translation>Dispositivos</translation>
    </message>
    <message>
        <source>Adicionar por IP</source>
        <translation>Adicionar por IP</translation>
    </message>
    <message>
        <source>Este computador nao esta em nenhuma rede: conecte-o ao Wi-Fi ou a um cabo de rede.</source>
        <translation>Este computador não está em nenhuma rede: conecte-o ao Wi-Fi ou a um cabo de rede.</translation>
    </message>
    <message>
        <source>Nenhum celular encontrado ainda.</source>
        <translation>Nenhum celular encontrado ainda.</translation>
    </message>
    <message>
        <source>Abra o app Quenvar no celular, na mesma rede Wi-Fi deste computador.</source>
        <translation>Abra o app Quenvar no celular, na mesma rede Wi-Fi deste computador.</translation>
    </message>
    <message>
        <source>Um firewall pode bloquear a busca: libere as respostas da porta UDP 8854 (descoberta), UDP 5353 (mDNS) e TCP 54567 (imagens do celular).</source>
        <translation>Um firewall pode bloquear a busca: libere as respostas da porta UDP 8854 (descoberta), UDP 5353 (mDNS) e TCP 54567 (imagens do celular).</translation>
    </message>
    <message>
        <source>Por cabo USB: escolha &quot;USB (TCP/ADB)&quot; e toque em &quot;Configurar USB&quot;.</source>
        <translation>Por cabo USB: escolha &quot;USB (TCP/ADB)&quot; e toque em &quot;Configurar USB&quot;.</translation>
    </message>
    <message>
        <source>Ou adicione o celular pelo endereco IP que ele mostra.</source>
        <translation>Ou adicione o celular pelo endereço IP que ele mostra.</translation>
    </message>
    <message>
        <source>Tentar novamente</source>
        <translation>Tentar novamente</translation>
    </message>
    <message>
        <source>Sistema</source>
        <translation>Sistema</translation>
    </message>
    <message>
        <source>Portugues</source>
        <translation>Português</translation>
    </message>
    <message>
        <source>Idioma</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>Usar %1 sempre</source>
        <translation>Usar %1 sempre</translation>
    </message>
    <message>
        <source>Tentar %1 de novo</source>
        <translation>Tentar %1 de novo</translation>
    </message>
</context>
<context>
    <name>quenvar::DesktopController</name>
    <message>
        <source>abrir as configuracoes</source>
        <translation>abrir as configurações</translation>
    </message>
    <message>
        <source>As configuracoes salvas estavam ilegiveis (</source>
        <translation>As configurações salvas estavam ilegíveis (</translation>
    </message>
    <message>
        <source>). O arquivo foi guardado como </source>
        <translation>). O arquivo foi guardado como </translation>
    </message>
    <message>
        <source> e o aplicativo iniciou com os valores padrao.</source>
        <translation> e o aplicativo iniciou com os valores padrão.</translation>
    </message>
    <message>
        <source>ler os tokens de pareamento</source>
        <translation>ler os tokens de pareamento</translation>
    </message>
    <message>
        <source>listar os enderecos locais</source>
        <translation>listar os endereços locais</translation>
    </message>
    <message>
        <source>Falha ao iniciar: nao foi possivel </source>
        <translation>Falha ao iniciar: não foi possível </translation>
    </message>
    <message>
        <source>desligada</source>
        <translation>desligada</translation>
    </message>
    <message>
        <source>PipeWire nao encontrado</source>
        <translation>PipeWire não encontrado</translation>
    </message>
    <message>
        <source>aguardando imagem</source>
        <translation>aguardando imagem</translation>
    </message>
    <message>
        <source>pronta, sem programas</source>
        <translation>pronta, sem programas</translation>
    </message>
    <message>
        <source>em uso por 1 programa</source>
        <translation>em uso por 1 programa</translation>
    </message>
    <message>
        <source>em uso por %1 programas</source>
        <translation>em uso por %1 programas</translation>
    </message>
    <message>
        <source>Endereco invalido: use quatro numeros separados por pontos, como 192.168.0.20, e uma porta de 1 a 65535.</source>
        <translation>Endereço inválido: use quatro números separados por pontos, como 192.168.0.20, e uma porta de 1 a 65535.</translation>
    </message>
    <message>
        <source>Procurando o celular em </source>
        <translation>Procurando o celular em </translation>
    </message>
    <message>
        <source>Nao foi possivel falar com o celular em </source>
        <translation>Não foi possível falar com o celular em </translation>
    </message>
    <message>
        <source>. Confira o endereco e se o app Quenvar esta aberto no celular.</source>
        <translation>. Confira o endereço e se o app Quenvar está aberto no celular.</translation>
    </message>
    <message>
        <source>sem resposta</source>
        <translation>sem resposta</translation>
    </message>
    <message>
        <source>conexao recusada ou interrompida</source>
        <translation>conexão recusada ou interrompida</translation>
    </message>
    <message>
        <source>conexao encerrada</source>
        <translation>conexão encerrada</translation>
    </message>
    <message>
        <source>resposta invalida</source>
        <translation>resposta inválida</translation>
    </message>
    <message>
        <source>o celular nao esta pronto</source>
        <translation>o celular não está pronto</translation>
    </message>
    <message>
        <source>Adicionado: </source>
        <translation>Adicionado: </translation>
    </message>
</context>
<context>
    <name>quenvar::DeviceListModel</name>
    <message>
        <source>Reconectando</source>
        <translation>Reconectando</translation>
    </message>
    <message>
        <source>Conectando</source>
        <translation>Conectando</translation>
    </message>
    <message>
        <source>Transmitindo</source>
        <translation>Transmitindo</translation>
    </message>
    <message>
        <source>Conectado</source>
        <translation>Conectado</translation>
    </message>
    <message>
        <source>Desconectado</source>
        <translation>Desconectado</translation>
    </message>
    <message>
        <source>idle</source>
        <translation>inativo</translation>
    </message>
    <message>
        <source>ready</source>
        <translation>pronto</translation>
    </message>
    <message>
        <source>streaming</source>
        <translation>transmitindo</translation>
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
        <translation>Resolução: </translation>
    </message>
    <message>
        <source>FPS: </source>
        <translation>FPS: </translation>
    </message>
    <message>
        <source>Latencia: </source>
        <translation>Latência: </translation>
    </message>
    <message>
        <source>Bateria: </source>
        <translation>Bateria: </translation>
    </message>
    <message>
        <source>Pareado: </source>
        <translation>Pareado: </translation>
    </message>
    <message>
        <source>sim</source>
        <translation>sim</translation>
    </message>
    <message>
        <source>nao</source>
        <translation>não</translation>
    </message>
    <message>
        <source>dois enderecos anunciam este ID</source>
        <translation>dois endereços anunciam este ID</translation>
    </message>
    <message>
        <source>apareceu em %1 (antes %2)</source>
        <translation>apareceu em %1 (antes %2)</translation>
    </message>
    <message>
        <source>verificando token...</source>
        <translation>verificando token...</translation>
    </message>
    <message>
        <source>token recusado</source>
        <translation>token recusado</translation>
    </message>
</context>
<context>
    <name>quenvar::FrameView</name>
    <message>
        <source>quadro grande demais: %1x%2</source>
        <translation>quadro grande demais: %1x%2</translation>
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
        <translation>Wi-Fi (UDP legado)</translation>
    </message>
    <message>
        <source>USB (TCP/ADB)</source>
        <translation>USB (TCP/ADB)</translation>
    </message>
    <message>
        <source>low</source>
        <translation>baixa</translation>
    </message>
    <message>
        <source>medium</source>
        <translation>média</translation>
    </message>
    <message>
        <source>high</source>
        <translation>alta</translation>
    </message>
    <message>
        <source>custom</source>
        <translation>personalizada</translation>
    </message>
    <message>
        <source>n/a</source>
        <translation>n/d</translation>
    </message>
    <message>
        <source>Ativo: </source>
        <translation>Ativo: </translation>
    </message>
    <message>
        <source>Nenhum dispositivo ativo</source>
        <translation>Nenhum dispositivo ativo</translation>
    </message>
    <message>
        <source>IPs locais: </source>
        <translation>IPs locais: </translation>
    </message>
    <message>
        <source>Nenhum dispositivo ativo: toque em &quot;Tornar ativo&quot; no cartao do celular.</source>
        <translation>Nenhum dispositivo ativo: toque em &quot;Tornar ativo&quot; no cartão do celular.</translation>
    </message>
    <message>
        <source>Conectando ao dispositivo ativo...</source>
        <translation>Conectando ao dispositivo ativo...</translation>
    </message>
    <message>
        <source>O dispositivo ativo nao esta conectado: toque em &quot;Conectar&quot; no cartao dele.</source>
        <translation>O dispositivo ativo não está conectado: toque em &quot;Conectar&quot; no cartão dele.</translation>
    </message>
    <message>
        <source> copiado</source>
        <translation> copiado</translation>
    </message>
    <message>
        <source>Nao foi possivel abrir o site</source>
        <translation>Não foi possível abrir o site</translation>
    </message>
    <message>
        <source>Enderecos dos celulares (fixados, mudancas, outros enderecos):</source>
        <translation>Endereços dos celulares (fixados, mudanças, outros endereços):</translation>
    </message>
    <message>
        <source>Log:</source>
        <translation>Log:</translation>
    </message>
    <message>
        <source>%1,%2x</source>
        <translation>%1,%2x</translation>
    </message>
    <message>
        <source>Reconectando ao dispositivo ativo...</source>
        <translation>Reconectando ao dispositivo ativo...</translation>
    </message>
</context>
<context>
    <name>quenvar::ObsGuide</name>
    <message>
        <source>Desmarcado</source>
        <translation>Desmarcado</translation>
    </message>
    <message>
        <source>Marcado</source>
        <translation>Marcado</translation>
    </message>
    <message>
        <source>Fonte</source>
        <translation>Fonte</translation>
    </message>
    <message>
        <source>Navegador</source>
        <translation>Navegador</translation>
    </message>
    <message>
        <source>Arquivo local</source>
        <translation>Arquivo local</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Largura</source>
        <translation>Largura</translation>
    </message>
    <message>
        <source>Altura</source>
        <translation>Altura</translation>
    </message>
    <message>
        <source>Controlar audio via OBS</source>
        <translation>Controlar áudio via OBS</translation>
    </message>
    <message>
        <source>Usar taxa de quadros personalizada</source>
        <translation>Usar taxa de quadros personalizada</translation>
    </message>
    <message>
        <source>FPS personalizada</source>
        <translation>FPS personalizada</translation>
    </message>
    <message>
        <source>CSS personalizado</source>
        <translation>CSS personalizado</translation>
    </message>
    <message>
        <source>Desativar fonte quando invisivel</source>
        <translation>Desativar fonte quando invisível</translation>
    </message>
    <message>
        <source>Atualizar o navegador quando a cena se tornar ativa</source>
        <translation>Atualizar o navegador quando a cena se tornar ativa</translation>
    </message>
    <message>
        <source>Permissoes da pagina</source>
        <translation>Permissões da página</translation>
    </message>
    <message>
        <source>Acesso de leitura as informacoes de status do OBS</source>
        <translation>Acesso de leitura às informações de status do OBS</translation>
    </message>
</context>
<context>
    <name>quenvar::Services</name>
    <message>
        <source>abrir a descoberta na rede (UDP)</source>
        <translation>abrir a descoberta na rede (UDP)</translation>
    </message>
    <message>
        <source>abrir o servidor MJPEG em 127.0.0.1</source>
        <translation>abrir o servidor MJPEG em 127.0.0.1</translation>
    </message>
    <message>
        <source>iniciar a descoberta mDNS</source>
        <translation>iniciar a descoberta mDNS</translation>
    </message>
    <message>
        <source>Nao foi possivel </source>
        <translation>Não foi possível </translation>
    </message>
    <message>
        <source>portas %1 a %2 em uso por outros programas</source>
        <translation>portas %1 a %2 em uso por outros programas</translation>
    </message>
    <message>
        <source>A porta %1 esta em uso por outro programa; o endereco para o OBS usa a porta %2.</source>
        <translation>A porta %1 está em uso por outro programa; o endereço para o OBS usa a porta %2.</translation>
    </message>
    <message>
        <source>A porta %1 esta em uso por outro programa; o servidor continua na porta %2.</source>
        <translation>A porta %1 está em uso por outro programa; o servidor continua na porta %2.</translation>
    </message>
</context>
<context>
    <name>quenvar::StreamSession</name>
    <message>
        <source>sem resposta do celular</source>
        <translation>sem resposta do celular</translation>
    </message>
    <message>
        <source>iniciando stream...</source>
        <translation>iniciando stream...</translation>
    </message>
    <message>
        <source>aguardando conexao do celular...</source>
        <translation>aguardando conexão do celular...</translation>
    </message>
    <message>
        <source>aguardando quadros...</source>
        <translation>aguardando quadros...</translation>
    </message>
    <message>
        <source>preview ativo / OBS em </source>
        <translation>prévia ativa / OBS em </translation>
    </message>
    <message>
        <source>erro preview: </source>
        <translation>erro na prévia: </translation>
    </message>
    <message>
        <source>stream parado</source>
        <translation>stream parado</translation>
    </message>
    <message>
        <source>preview desligado</source>
        <translation>prévia desligada</translation>
    </message>
    <message>
        <source>reconectando...</source>
        <translation>reconectando...</translation>
    </message>
    <message>
        <source>mobile: </source>
        <translation>celular: </translation>
    </message>
    <message>
        <source>mobile error: </source>
        <translation>erro do celular: </translation>
    </message>
    <message>
        <source>USB: configurando...</source>
        <translation>USB: configurando...</translation>
    </message>
    <message>
        <source>USB: pronto</source>
        <translation>USB: pronto</translation>
    </message>
    <message>
        <source>USB: falha no adb</source>
        <translation>USB: falha no adb</translation>
    </message>
    <message>
        <source>USB: adb nao encontrado. Instale o adb (Debian e Ubuntu: sudo apt install adb; Windows: Android SDK Platform-Tools no PATH) e tente de novo.</source>
        <translation>USB: adb não encontrado. Instale o adb (Debian e Ubuntu: sudo apt install adb; Windows: Android SDK Platform-Tools no PATH) e tente de novo.</translation>
    </message>
    <message>
        <source>USB: erro </source>
        <translation>USB: erro </translation>
    </message>
    <message>
        <source>idle</source>
        <translation>inativo</translation>
    </message>
    <message>
        <source>USB: nao configurado</source>
        <translation>USB: não configurado</translation>
    </message>
    <message>
        <source>~%1 kbps | %2 fps</source>
        <translation>~%1 kbps | %2 fps</translation>
    </message>
    <message>
        <source>conectado, aguardando quadros...</source>
        <translation>conectado, aguardando quadros...</translation>
    </message>
    <message>
        <source>preview ativo</source>
        <translation>prévia ativa</translation>
    </message>
    <message>
        <source>conexao encerrada</source>
        <translation>conexão encerrada</translation>
    </message>
    <message>
        <source>nenhum quadro: configure o USB (&quot;Configurar USB&quot;)</source>
        <translation>nenhum quadro: configure o USB (&quot;Configurar USB&quot;)</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular nao alcanca a porta %1 pelo USB; confira o cabo e configure o USB de novo</source>
        <translation>nenhum quadro: o celular não alcança a porta %1 pelo USB; confira o cabo e configure o USB de novo</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular nao alcanca este computador (%1) na porta %2; libere essa porta no firewall</source>
        <translation>nenhum quadro: o celular não alcança este computador (%1) na porta %2; libere essa porta no firewall</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular encerrou a conexao de imagem</source>
        <translation>nenhum quadro: o celular encerrou a conexão de imagem</translation>
    </message>
    <message>
        <source>nenhum quadro: o celular conectou, mas nao envia imagem</source>
        <translation>nenhum quadro: o celular conectou, mas não envia imagem</translation>
    </message>
</context>
</TS>
